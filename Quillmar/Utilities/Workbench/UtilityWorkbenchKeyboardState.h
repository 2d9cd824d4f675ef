#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Utilities/Displays/UtilityDisplayNotices.h"
#include "Quillmar/Utilities/Input/UtilityInputRuntimeConfiguration.h"
#include "Quillmar/Utilities/Input/UtilityInputSources.h"
#include "Quillmar/Utilities/Input/UtilityKeyboardCleaningState.h"
#include "Quillmar/Utilities/Input/UtilityKeyboardDevice.h"
#include "Quillmar/Utilities/Input/UtilityKeyboardProfile.h"

namespace quillmar::workbench {

// The workbench's share of the input runtime and what follows the keyboards: the connected
// keyboards, the selected one and its profile in force, the input sources and the lockout.
// Owned by the model and touched on the main queue only.
struct UtilityWorkbenchKeyboardState {
    base::Published<std::vector<utilities::input::UtilityKeyboardDevice>> keyboardDevices{{}};
    // Composite devices the user has not yet confirmed as keyboards.
    base::Published<std::vector<utilities::input::UtilityKeyboardDevice>> keyboardCandidates{{}};
    base::Published<std::optional<std::string>> selectedKeyboardID{std::nullopt};
    base::Published<std::optional<std::string>> keyboardActivityStatus{std::nullopt};
    base::Published<std::map<std::string, utilities::input::UtilityKeyboardProfile>> keyboardProfiles{{}};
    // The keyboard whose profile is in force.
    std::optional<utilities::input::UtilityKeyboardDevice> activeKeyboardDevice;
    // The selected keyboard that went away; it is chosen again when it comes back.
    std::optional<std::string> disconnectedKeyboardID;
    bool keyboardProfileTransitioning = false;
    bool keyboardMonitoringStarted = false;
    // Callbacks of an earlier listening run find a different stamp and do nothing.
    int keyboardMonitoringGeneration = 0;
    int confirmedRepeatSpeed = 2;
    int confirmedRepeatDelay = 15;

    base::Published<std::vector<utilities::input::UtilityInputSourceSnapshot>> fastInputSources{{}};
    base::Published<utilities::input::UtilityKeyboardCleaningState> cleaningState{{}};
    // What the workbench registers with the input runtime as "utility-workbench".
    utilities::input::UtilityInputRuntimeConfiguration configuration;
    // Each change of the screen arrangement reads the displays again.
    std::unique_ptr<utilities::displays::UtilityDisplayNotices::Observation> displayObserver;
};

}  // namespace quillmar::workbench
