#pragma once

#include <memory>

namespace quillmar::dashboard {
class DashboardModule;
}
namespace quillmar::fanpage {
class FanCurveModule;
}
namespace quillmar::power {
class PowerModule;
class SleepModule;
}  // namespace quillmar::power
namespace quillmar::settings {
class SettingsModule;
}
namespace quillmar::utilities::views {
class WorkbenchModule;
}

namespace quillmar::shell {

struct AppServices;
class PageCatalogue;

// The app's feature modules, each built once from the services it names, in this order. A new
// page adds its module here and its page ids in addPages; a new utility area adds nothing here
// (the workbench builds its areas itself, see Utilities/App).
struct AppModules {
    explicit AppModules(const AppServices& services);
    ~AppModules();

    AppModules(const AppModules&) = delete;
    AppModules& operator=(const AppModules&) = delete;

    // Registers every module's pages with the window's catalogue.
    void addPages(PageCatalogue& pages);

    std::unique_ptr<dashboard::DashboardModule> dashboard;
    std::unique_ptr<fanpage::FanCurveModule> fanCurve;
    std::unique_ptr<power::PowerModule> power;
    std::unique_ptr<power::SleepModule> sleep;
    std::unique_ptr<settings::SettingsModule> settings;
    std::unique_ptr<utilities::views::WorkbenchModule> workbench;
};

}  // namespace quillmar::shell
