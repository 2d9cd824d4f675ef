#include "Quillmar/Utilities/Displays/DisplayToolsWorkbenchArea.h"

namespace quillmar::utilities::displays {

void DisplayToolsWorkbenchArea::deactivate() {
    // Each step is journalled on its own: one that throws leaves the others to run.
    constexpr const char* phase = "deactivate";
    ops_.lifecycleStep(phase, "display-covers", [this] { tools_.restoreAllCovers(); });
    ops_.lifecycleStep(phase, "test-pattern", [this] { tools_.closePattern(); });
    ops_.lifecycleStep(phase, "display-tools-notice", [this] { tools_.postDeactivateNotice(); });
}

}  // namespace quillmar::utilities::displays
