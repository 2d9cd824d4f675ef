/*
 * Turns a fixed table of pages and translation keys into the titles and symbols the sidebar shows.
 * Each call to `groups` or `footerButtons` translates again and returns owned copies, so a caller
 * that wants new titles has to call again. The environment is held by reference and must outlive
 * the model.
 */
#include "Quillmar/Shell/SidebarModel.h"

#include <utility>

#include "Quillmar/Shell/PageRouter.h"
#include "Quillmar/UIKit/UtilityApprovedCopy.h"

namespace quillmar::shell {

// An untitled group with items "a" and "b" gives "_|a,b", and without items "_|". The title here
// is the translated one, so the same pages get another id in another language.
std::string SidebarGroup::id() const {
    std::string text = title.value_or("_") + "|";
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (index > 0) text += ",";
        text += items[index].id;
    }
    return text;
}

const std::vector<SidebarModel::GroupSpec>& SidebarModel::groupSpecs() {
    // Built once, on first use; the order here is the order on screen.
    static const std::vector<GroupSpec> specs{
        {"dcs_hardware_control",
         {
             {PageId::dashboard, "dcs_dashboard", "gauge.with.dots.needle.33percent"},
             {PageId::fanCurve, "dcs_fan_curve", "wind"},
             {PageId::power, "dcs_power_battery", "bolt.fill"},
             {PageId::sleep, "dcs_system_control", "moon.zzz"},
         }},
        {"dcs_convenience",
         {
             {PageId::utilityInput, "utility.navigation.input", "keyboard"},
             {PageId::utilityDisplayAudio, "utility.navigation.display_audio", "display.2"},
             {PageId::utilityDisks, "utility.navigation.disks", "externaldrive"},
             {PageId::utilityApps, "utility.navigation.apps", "macwindow"},
         }},
    };
    return specs;
}

SidebarModel::SidebarModel(const uikit::KitEnvironment& environment, std::string closeLanguage)
    : environment_(environment), closeLanguage_(std::move(closeLanguage)) {}

std::vector<SidebarGroup> SidebarModel::groups() const {
    std::vector<SidebarGroup> groups;
    for (const auto& spec : groupSpecs()) {
        SidebarGroup group{.title = environment_.tr(spec.titleKey), .items = {}};
        for (const auto& item : spec.items) {
            group.items.push_back({.id = std::string(item.id),
                                   .title = environment_.tr(item.titleKey),
                                   .systemImage = std::string(item.systemImage),
                                   .isEnabled = true});
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

std::vector<SidebarFooterButton> SidebarModel::footerButtons() const {
    using Action = SidebarFooterButton::Action;
    return {
        {Action::ejectAll,
         uikit::UtilityApprovedCopy::text(kEjectAllCopyNumber, "title", kEjectAllFallback, environment_), "eject"},
        {Action::settings, environment_.tr(kSettingsKey), "gearshape"},
        {Action::closeWindow, environment_.localizer.tr(kCloseKey, closeLanguage_), "xmark"},
    };
}

}  // namespace quillmar::shell
