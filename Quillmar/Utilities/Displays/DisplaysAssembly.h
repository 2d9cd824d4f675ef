#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/Displays/SystemDDC.h"
#include "Quillmar/Utilities/Displays/SystemLayout.h"
#include "Quillmar/Utilities/Displays/UtilityBrightnessKeys.h"
#include "Quillmar/Utilities/Displays/UtilityDisplayController.h"
#include "Quillmar/Utilities/Displays/UtilityDisplayServices.h"
#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"
#include "platform/display/BrightnessKeys.h"
#include "platform/display/DisplayConfiguration.h"
#include "platform/display/DisplayI2C.h"
#include "platform/display/ScreenCapture.h"

namespace quillmar::utilities::displays {

// What the display area is built from: the displays' arrangement, their DDC/CI channel and the
// brightness keys (the session's, or the simulated set), the queue automatic rollbacks run on,
// the main queue key steps arrive on, the clock and the pause DDC waits with, the folders colour
// profiles may come from, the journal where a failed automatic rollback is reported, the screen
// capture live peek uses and the notices of display changes. All of it outlives the parts.
struct DisplaysNeeds {
    platform::DisplayConfiguration& displays;
    platform::DisplayI2C& i2c;
    platform::BrightnessKeys& keys;
    platform::DispatchQueue& rollbackQueue;
    platform::DispatchQueue& mainQueue;
    const platform::Clock& clock;
    SystemDDC::Pause pause;
    std::vector<std::filesystem::path> colorProfileFolders;
    UtilityActivityLog& journal;
    platform::ScreenCapture& capture;
    UtilityDisplayNotices& notices;
};

// The transports go before the controller that uses them.
struct DisplaysParts {
    std::unique_ptr<SystemLayout> layout;
    std::unique_ptr<SystemDDC> ddc;
    std::unique_ptr<UtilityDisplayController> controller;
    // The brightness-key observer for the workbench's key loop.
    std::function<std::unique_ptr<UtilityBrightnessKeyObserver>(std::function<void(int)> onStep)> makeKeyObserver;
    // What the workbench's display features reach the area through.
    std::unique_ptr<UtilityDisplayServices> services;
};

DisplaysParts assembleDisplays(const DisplaysNeeds& needs);

// The folders colour profiles are taken from: the system's, the local administrator's, the
// colour manager's and the user's own, below the host root.
std::vector<std::filesystem::path> colorProfileFolders(const std::filesystem::path& hostRoot,
                                                       const std::filesystem::path& home);

}  // namespace quillmar::utilities::displays
