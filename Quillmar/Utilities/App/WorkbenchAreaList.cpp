#include "Quillmar/Utilities/App/WorkbenchAreaList.h"

#include "Quillmar/Utilities/App/AppWorkbench.h"

namespace quillmar::utilities::app {

std::vector<workbench::WorkbenchAreaMaker> workbenchAreaList(const AppWorkbenchServices& /*services*/,
                                                             BuiltInWorkbenchAreas builtIn) {
    // Displays first (their start waits for the start-up recovery), then mice before keyboards,
    // audio, network, the input runtime once the switches of every area are known, storage and the
    // conveniences; the display tools last, so their covers go first at the teardown.
    return {
        std::move(builtIn.displays), std::move(builtIn.pointer),      std::move(builtIn.keyboards),
        std::move(builtIn.audio),    std::move(builtIn.network),      std::move(builtIn.inputRuntime),
        std::move(builtIn.storage),  std::move(builtIn.conveniences), std::move(builtIn.displayTools),
    };
}

}  // namespace quillmar::utilities::app
