#pragma once

#include "Quillmar/Dashboard/DashboardModule.h"
#include "Quillmar/FanCurve/FanCurveModule.h"
#include "Quillmar/Power/PowerModule.h"
#include "Quillmar/Power/Sleep/SleepModule.h"
#include "Quillmar/Settings/SettingsModule.h"
#include "Quillmar/Shell/PageCatalogue.h"
#include "Quillmar/Utilities/Views/WorkbenchModule.h"

namespace quillmar::shell {

struct AppServices;

// The app's feature modules, each built once from the services it names, in this order. A new
// page or utility area adds its module here and its page ids in addPages.
struct AppModules {
    explicit AppModules(const AppServices& services);

    AppModules(const AppModules&) = delete;
    AppModules& operator=(const AppModules&) = delete;

    // Registers every module's pages with the window's catalogue.
    void addPages(PageCatalogue& pages);

    dashboard::DashboardModule dashboard;
    fanpage::FanCurveModule fanCurve;
    power::PowerModule power;
    power::SleepModule sleep;
    settings::SettingsModule settings;
    utilities::views::WorkbenchModule workbench;
};

}  // namespace quillmar::shell
