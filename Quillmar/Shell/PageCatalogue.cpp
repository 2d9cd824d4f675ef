/*
 * Maps page ids to factories and builds a page on request. Both add() overloads fill one map, the
 * module one by wrapping makePage() in a factory, and build() reads it. When no factory yields a
 * page, build() makes a placeholder titled through titleKey().
 */
#include "Quillmar/Shell/PageCatalogue.h"

#include <array>
#include <utility>

#include "Quillmar/Shell/PagePlaceholder.h"
#include "Quillmar/Shell/PageRouter.h"

namespace quillmar::shell {
namespace {

struct PageTitle {
    std::string_view pageId;
    std::string_view titleKey;
};

constexpr std::array<PageTitle, 10> kTitles{{
    {PageId::dashboard, "dcs_dashboard"},
    {PageId::fanCurve, "dcs_fan_curve"},
    {PageId::power, "dcs_power_battery"},
    {PageId::sleep, "dcs_system_control"},
    {PageId::settings, "dcs_settings"},
    {PageId::utilityWorkbench, "utility.navigation.input"},
    {PageId::utilityInput, "utility.navigation.input"},
    {PageId::utilityDisplayAudio, "utility.navigation.display_audio"},
    {PageId::utilityDisks, "utility.navigation.disks"},
    {PageId::utilityApps, "utility.navigation.apps"},
}};

}  // namespace

// An id outside the table gets the dashboard's title key, so a caller always has a key to
// translate.
std::string_view PageCatalogue::titleKey(std::string_view pageId) {
    for (const auto& title : kTitles) {
        if (title.pageId == pageId) return title.titleKey;
    }
    return "dcs_dashboard";
}

void PageCatalogue::add(std::string_view pageId, Factory factory) {
    // Registering an id again replaces its earlier factory.
    factories_[std::string(pageId)] = std::move(factory);
}

void PageCatalogue::add(std::string_view pageId, uikit::PageModule& module) {
    add(pageId, [&module](const PageContext& context) { return module.makePage(context); });
}

bool PageCatalogue::contains(std::string_view pageId) const {
    return factories_.find(pageId) != factories_.end();
}

QWidget* PageCatalogue::build(const PageContext& context) const {
    const auto found = factories_.find(context.pageId);
    // An empty std::function throws when called, so it is treated like a missing id. A factory
    // that returns null also falls through to the placeholder.
    if (found != factories_.end() && found->second) {
        if (QWidget* page = found->second(context)) return page;
    }
    return new PagePlaceholder(std::string(titleKey(context.pageId)), context.kit);
}

}  // namespace quillmar::shell
