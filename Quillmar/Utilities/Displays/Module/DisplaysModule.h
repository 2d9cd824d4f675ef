#pragma once

#include <memory>

#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Common/WorkbenchModuleNeeds.h"
#include "Quillmar/Utilities/Displays/DisplayBlackoutController.h"
#include "Quillmar/Utilities/Displays/DisplayListModel.h"
#include "Quillmar/Utilities/Displays/DisplayPatternController.h"
#include "Quillmar/Utilities/Displays/DisplayToolsWorkbenchArea.h"
#include "Quillmar/Utilities/Displays/DisplaysAssembly.h"
#include "Quillmar/Utilities/Displays/Views/DesktopDisplayNotices.h"
#include "Quillmar/Utilities/Displays/Views/DisplayBlackoutWindows.h"
#include "Quillmar/Utilities/Displays/Views/DisplayPatternWindow.h"
#include "Quillmar/Utilities/Displays/Views/DisplayToolQtScreens.h"
#include "Quillmar/Utilities/Displays/Views/DisplayToolScreenEvents.h"
#include "Quillmar/Utilities/Displays/Views/DisplaysWorkbenchViews.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "platform/core/DispatchQueue.h"
#include "platform/display/SystemDisplays.h"

namespace quillmar::uikit {
struct KitEnvironment;
}

namespace quillmar::utilities::displays {

// The app's one blackout and pattern controller as the workbench's teardown closes them.
class AppDisplayToolsTeardown final : public workbench::WorkbenchDisplayTools {
public:
    AppDisplayToolsTeardown(DisplayBlackoutController& blackout, DisplayPatternController& patterns,
                            DisplayToolsNotificationCenter& notices)
        : blackout_(blackout), patterns_(patterns), notices_(notices) {}

    void restoreAllCovers() override { blackout_.restoreAll(); }
    void closePattern() override { patterns_.close(); }
    void postDeactivateNotice() override { notices_.post(kDeactivate); }

private:
    DisplayBlackoutController& blackout_;
    DisplayPatternController& patterns_;
    DisplayToolsNotificationCenter& notices_;
};

// The displays area as the app builds it: the session's arrangement, DDC/CI, the brightness keys
// and capture over the backends it is handed, the queue its work runs on, and the display
// category's tools (one blackout and one pattern controller serve every page; each screen change
// and the quit take their content down).
struct DisplaysModule {
    // Queues first on the area's queue the return of an arrangement the last run left unconfirmed,
    // so every display operation of the area follows it and the window never waits for the
    // displays. `inputMonitors` tell the covers of input anywhere (none: only the app's own).
    DisplaysModule(const workbench::WorkbenchModuleNeeds& needs, const uikit::KitEnvironment& kit,
                   std::unique_ptr<platform::DisplayBackends> backends, views::GlobalInputMonitorFactory inputMonitors);
    // The displays area and the display tools, each saying where it starts.
    std::vector<workbench::WorkbenchAreaEntry> areas();

    // A rollback the queue still holds when the controller goes does nothing.
    std::unique_ptr<platform::DisplayBackends> backends;
    std::unique_ptr<platform::DispatchQueue> rollbackQueue;
    UtilityDisplayNotices notices;
    DisplaysParts parts;
    views::DesktopDisplayNotices noticeSource;
    // The display category's tools.
    std::unique_ptr<platform::DispatchQueue> listQueue;
    DisplayListModel list;
    DisplayToolsNotificationCenter toolNotices;
    views::DisplayToolQtScreens toolScreens;
    views::DisplayBlackoutWindows blackoutWindows;
    DisplayBlackoutController blackout;
    views::DisplayPatternWindows patternWindows;
    DisplayPatternController patterns;
    views::DisplayToolScreenEvents toolEvents;
    views::UtilityWorkbenchDisplayTools tools;
    // The display group on the workbench pages.
    views::DisplaysWorkbenchViews cards{tools};
    AppDisplayToolsTeardown teardown;
    // Stops after the model, before the parts its work reaches.
    std::unique_ptr<platform::DispatchQueue> workQueue;
};

}  // namespace quillmar::utilities::displays
