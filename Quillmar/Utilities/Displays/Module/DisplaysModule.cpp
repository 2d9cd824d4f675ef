/*
 * Builds the displays area and the display tools from the backends it is handed and offers them to
 * the workbench as two entries. The constructor wires the parts to their queues, clock and
 * journal, then puts the layout recovery on the work queue as its first job. `areas` passes that
 * same queue to the displays area, whose operations therefore line up behind the recovery.
 */
#include "Quillmar/Utilities/Displays/Module/DisplaysModule.h"

#include <thread>

#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/Displays/DisplaysWorkbenchArea.h"
#include "Quillmar/Utilities/Displays/UtilityDisplayLayoutRecovery.h"

namespace quillmar::utilities::displays {

// Members are built in the order the header declares them, not the order of this list, so moving a
// declaration can hand a part something not built yet. The parameter `backends` is empty after the
// first initializer, hence `this->backends` in the later ones.
DisplaysModule::DisplaysModule(const workbench::WorkbenchModuleNeeds& needs, const uikit::KitEnvironment& kit,
                               std::unique_ptr<platform::DisplayBackends> backends,
                               views::GlobalInputMonitorFactory inputMonitors)
    : backends(std::move(backends)),
      rollbackQueue(needs.queues.makeQueue("com.fernhollow.Quillmar.display-rollback")),
      parts(assembleDisplays({
          .displays = this->backends->configuration(),
          .i2c = this->backends->i2c(),
          .keys = this->backends->keys(),
          .rollbackQueue = *rollbackQueue,
          .mainQueue = needs.mainQueue,
          .clock = needs.clock,
          .pause = [](platform::Clock::Duration wait) { std::this_thread::sleep_for(wait); },
          .colorProfileFolders = colorProfileFolders(needs.root.root(), needs.root.home()),
          .journal = needs.log,
          .capture = this->backends->capture(),
          .notices = notices,
      })),
      noticeSource(notices),
      listQueue(needs.queues.makeQueue("com.fernhollow.Quillmar.display-list")),
      list(this->backends->configuration(), *listQueue, needs.mainQueue),
      blackoutWindows(toolScreens, kit, std::move(inputMonitors)),
      blackout(blackoutWindows, toolNotices),
      patternWindows(toolScreens),
      patterns(patternWindows, toolNotices),
      toolEvents(blackout, patterns),
      tools{.displays = list, .screens = blackoutWindows, .blackout = blackout, .patterns = patterns},
      teardown(blackout, patterns, toolNotices),
      workQueue(needs.queues.makeQueue("com.fernhollow.Quillmar.utility-workbench.display")) {
    // Once, before any display operation can be queued behind it.
    workQueue->async([&defaults = needs.defaults, &services = *parts.services] {
        // Runs on the work queue with references only, so the defaults and the services must
        // outlive the job.
        workbench::recoverPendingUtilityDisplayLayoutAtStartup(defaults, services);
    });
}

std::vector<workbench::WorkbenchAreaEntry> DisplaysModule::areas() {
    return {{DisplaysWorkbenchArea::start, DisplaysWorkbenchArea::maker(*workQueue, *parts.services)},
            {DisplayToolsWorkbenchArea::start, DisplayToolsWorkbenchArea::maker(teardown)}};
}

}  // namespace quillmar::utilities::displays
