#include "Quillmar/Shell/PageCatalogue.h"

#include <array>
#include <utility>

#include "Quillmar/Dashboard/DashboardEnvironment.h"
#include "Quillmar/Dashboard/DashboardPage.h"
#include "Quillmar/FanCurve/FanCurvePage.h"
#include "Quillmar/FanCurve/FanPageModel.h"
#include "Quillmar/Power/PowerPage.h"
#include "Quillmar/Power/Sleep/SleepPage.h"
#include "Quillmar/Settings/Page/SettingsPage.h"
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

std::string_view PageCatalogue::titleKey(std::string_view pageId) {
    for (const auto& title : kTitles) {
        if (title.pageId == pageId) return title.titleKey;
    }
    return "dcs_dashboard";
}

void PageCatalogue::add(std::string_view pageId, Factory factory) {
    factories_[std::string(pageId)] = std::move(factory);
}

bool PageCatalogue::contains(std::string_view pageId) const {
    return factories_.find(pageId) != factories_.end();
}

QWidget* PageCatalogue::build(const PageContext& context) const {
    const auto found = factories_.find(context.pageId);
    if (found != factories_.end() && found->second) {
        if (QWidget* page = found->second(context)) return page;
    }
    return new PagePlaceholder(std::string(titleKey(context.pageId)), context.kit);
}

// The pages whose views are in this build; every other page shows its placeholder until its
// page library registers here.
PageCatalogue PageCatalogue::standard() {
    PageCatalogue pages;
    pages.add(PageId::dashboard, [](const PageContext& context) -> QWidget* {
        return new dashboard::DashboardPage(dashboard::DashboardEnvironment::shared(), context.kit,
                                            [navigate = context.navigate](const std::string& page) { navigate(page); });
    });
    pages.add(PageId::fanCurve, [](const PageContext& context) -> QWidget* {
        return new fanpage::FanCurvePage(fanpage::FanPageModel::sharedEnvironment(), context.kit);
    });
    pages.add(PageId::power, [](const PageContext&) -> QWidget* {
        return new power::PowerPage(power::PowerPageEnvironment::shared());
    });
    pages.add(PageId::sleep, [](const PageContext& context) -> QWidget* {
        return new power::SleepPage(power::SleepPage::sharedEnvironment(context.kit));
    });
    pages.add(PageId::settings, [](const PageContext& context) -> QWidget* {
        return new settings::SettingsPage(settings::SettingsPage::sharedEnvironment(context.kit));
    });
    return pages;
}

}  // namespace quillmar::shell
