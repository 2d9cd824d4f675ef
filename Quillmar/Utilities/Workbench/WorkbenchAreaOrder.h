#pragma once

#include <utility>
#include <vector>

#include "Quillmar/Utilities/Common/WorkbenchArea.h"

namespace quillmar::workbench {

// The built-in areas' makers, each over what its module (or a test) holds; one left empty is no
// area.
struct BuiltInWorkbenchAreas {
    WorkbenchAreaMaker displays{};
    WorkbenchAreaMaker pointer{};
    WorkbenchAreaMaker keyboards{};
    WorkbenchAreaMaker audio{};
    WorkbenchAreaMaker network{};
    WorkbenchAreaMaker inputRuntime{};
    WorkbenchAreaMaker storage{};
    WorkbenchAreaMaker conveniences{};
    WorkbenchAreaMaker displayTools{};
};

// Every area in activation order (the teardown runs it backwards): displays first (their start
// waits for the start-up recovery), then mice before keyboards, audio, network, the input runtime
// once the switches of every area are known, storage, the conveniences, then the areas `added` to
// the workbench in their own order, and the display tools last, so their covers go first at the
// teardown.
inline std::vector<WorkbenchAreaMaker> inActivationOrder(BuiltInWorkbenchAreas builtIn,
                                                         std::vector<WorkbenchAreaMaker> added = {}) {
    std::vector<WorkbenchAreaMaker> areas;
    for (auto* maker : {&builtIn.displays, &builtIn.pointer, &builtIn.keyboards, &builtIn.audio, &builtIn.network,
                        &builtIn.inputRuntime, &builtIn.storage, &builtIn.conveniences})
        if (*maker) areas.push_back(std::move(*maker));
    for (auto& maker : added)
        if (maker) areas.push_back(std::move(maker));
    if (builtIn.displayTools) areas.push_back(std::move(builtIn.displayTools));
    return areas;
}

}  // namespace quillmar::workbench
