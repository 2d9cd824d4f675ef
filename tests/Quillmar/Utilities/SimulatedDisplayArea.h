#pragma once

#include <filesystem>
#include <functional>

#include "Quillmar/Utilities/Displays/DisplaysAssembly.h"
#include "platform/display/SimulatedDisplaySet.h"
#include "platform/display/SimulatedScreenCapture.h"
#include "tests/support/GuardedWorkbenchBackends.h"

namespace quillmar::workbench::testing {

// The display area as the app assembles it, over the simulated panel (1) and two monitors (2 on
// "DP-1", 3 on "HDMI-1"), with a capture service that lists the monitors. Colour profiles may
// come from `profiles` only. The area reaches the simulations through the GUI-thread guard.
struct SimulatedDisplayArea {
    SimulatedDisplayArea(
        const platform::Clock& clock, platform::DispatchQueue& mainQueue, platform::DispatchQueue& rollbackQueue,
        utilities::UtilityActivityLog& journal, std::filesystem::path profiles,
        std::function<void(platform::Clock::Duration)> pause = [](platform::Clock::Duration) {})
        : set(clock),
          parts(utilities::displays::assembleDisplays({
              .displays = guardedDisplays,
              .i2c = guardedI2C,
              .keys = guardedKeys,
              .rollbackQueue = rollbackQueue,
              .mainQueue = mainQueue,
              .clock = clock,
              .pause = std::move(pause),
              .colorProfileFolders = {std::move(profiles)},
              .journal = journal,
              .capture = guardedCapture,
              .notices = notices,
          })) {}

    utilities::displays::UtilityDisplayServices& services() { return *parts.services; }

    platform::SimulatedDisplaySet set;
    platform::SimulatedScreenCapture capture{{{2, 1920, 1080, 1920}, {3, 2560, 1440, 2560}}};
    quillmar::testing::GuardedDisplayConfiguration guardedDisplays{set};
    quillmar::testing::GuardedDisplayI2C guardedI2C{set};
    quillmar::testing::GuardedBrightnessKeys guardedKeys{set};
    quillmar::testing::GuardedScreenCapture guardedCapture{capture};
    utilities::displays::UtilityDisplayNotices notices;
    utilities::displays::DisplaysParts parts;
};

}  // namespace quillmar::workbench::testing
