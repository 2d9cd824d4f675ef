#pragma once

#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/ManualQueue.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {

// What the file manager's watchers run on in these suites: hand-run main and scan queues on a
// manual clock, and the journal in a private folder, written on its own queue.
struct FinderWatchGround {
    TempDir folder;
    platform::ManualClock clock;
    platform::ManualQueue main{"main", clock};
    platform::ManualQueue scans{"scan", clock};
    platform::ManualQueue logQueue{"log", clock};
    platform::CapturedLog console;
    utilities::UtilityActivityLog log{folder / "Logs", logQueue, clock, console.log()};
};

}  // namespace quillmar::testing
