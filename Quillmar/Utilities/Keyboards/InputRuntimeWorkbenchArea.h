#pragma once

#include <span>

#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Keyboards/KeyboardWorkbenchArea.h"

namespace quillmar::utilities::input {

// The input runtime as the workbench drives it: the switches its one configuration carries
// (mouse buttons, smooth and reversed scrolling, the file manager's rename watcher and window
// sizes, the window switcher), the runtime's callbacks, its registration at activation and its
// removal at teardown. The configuration itself is kept by the keyboards area, which registers
// it; this is that area's second face on the workbench's list.
class InputRuntimeWorkbenchArea final : public workbench::TabledWorkbenchArea<InputRuntimeWorkbenchArea> {
public:
    explicit InputRuntimeWorkbenchArea(workbench::WorkbenchOperations& operations, KeyboardWorkbenchArea& keyboards)
        : ops_(operations), keyboards_(keyboards) {}

    static std::span<const workbench::WorkbenchFeatureRow> rows();
    bool setToggle(bool enabled, UtilityBackendFeatureID id) override;
    void configureCallbacks() override { keyboards_.installInputCallbacks(); }
    void activate() override { keyboards_.activateRuntimeFeatures(); }
    void deactivate() override;

    // The keyboards area's second face: made over it, and its callbacks are the keyboards'.
    static constexpr std::string_view kNeeds[] = {KeyboardWorkbenchArea::start.name};
    static constexpr workbench::WorkbenchAreaStart start{.name = "input runtime", .needs = kNeeds, .place = 60};
    // The keyboards area and, later on the workbench's list, its input runtime face over it.
    struct Makers {
        workbench::WorkbenchAreaMaker keyboards;
        workbench::WorkbenchAreaMaker inputRuntime;
    };
    static Makers makers(UtilityActivityLog& activityLog, UtilityInputRuntimeAccess& inputRuntime,
                         UtilityKeyboardDevices& keyboards);

private:
    workbench::WorkbenchOperations& ops_;
    KeyboardWorkbenchArea& keyboards_;
};

}  // namespace quillmar::utilities::input
