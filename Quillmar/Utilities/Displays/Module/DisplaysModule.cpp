#include "Quillmar/Utilities/Displays/Module/DisplaysModule.h"

#include <thread>

#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/App/AppWorkbench.h"
#include "Quillmar/Utilities/App/WorkbenchBackendFactory.h"
#include "Quillmar/Utilities/Displays/DisplaysWorkbenchArea.h"
#include "Quillmar/Utilities/Displays/UtilityDisplayLayoutRecovery.h"
#include "platform/core/QueueFactory.h"

namespace quillmar::utilities::app {

DisplaysModule::DisplaysModule(const AppWorkbenchServices& needs, UtilityActivityLog& log)
    : backends(needs.backends.displays(needs.clock)),
      rollbackQueue(needs.queues.makeQueue("com.fernhollow.Quillmar.display-rollback")),
      parts(displays::assembleDisplays({
          .displays = backends->configuration(),
          .i2c = backends->i2c(),
          .keys = backends->keys(),
          .rollbackQueue = *rollbackQueue,
          .mainQueue = needs.mainQueue,
          .clock = needs.clock,
          .pause = [](platform::Clock::Duration wait) { std::this_thread::sleep_for(wait); },
          .colorProfileFolders =
              displays::colorProfileFolders(needs.backends.root().root(), needs.backends.root().home()),
          .journal = log,
          .capture = backends->capture(),
          .notices = notices,
      })),
      noticeSource(notices),
      listQueue(needs.queues.makeQueue("com.fernhollow.Quillmar.display-list")),
      list(backends->configuration(), *listQueue, needs.mainQueue),
      blackoutWindows(toolScreens, needs.kit, needs.backends.globalInputMonitors()),
      blackout(blackoutWindows, toolNotices),
      patternWindows(toolScreens),
      patterns(patternWindows, toolNotices),
      toolEvents(blackout, patterns),
      tools{.displays = list, .screens = blackoutWindows, .blackout = blackout, .patterns = patterns},
      teardown(blackout, patterns, toolNotices),
      workQueue(needs.queues.makeQueue("com.fernhollow.Quillmar.utility-workbench.display")) {
    // Once, before any display operation can be queued behind it.
    workQueue->async([&defaults = needs.defaults, &services = *parts.services] {
        workbench::recoverPendingUtilityDisplayLayoutAtStartup(defaults, services);
    });
}

workbench::WorkbenchAreaMaker DisplaysModule::area() {
    return displays::DisplaysWorkbenchArea::maker(*workQueue, *parts.services);
}

workbench::WorkbenchAreaMaker DisplaysModule::toolsArea() {
    return displays::DisplayToolsWorkbenchArea::maker(teardown);
}

}  // namespace quillmar::utilities::app
