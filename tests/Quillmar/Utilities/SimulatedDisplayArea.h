#pragma once

#include <filesystem>
#include <functional>

#include "Quillmar/Utilities/Displays/DisplaysAssembly.h"
#include "platform/display/SimulatedDisplaySet.h"
#include "platform/display/SimulatedScreenCapture.h"

namespace quillmar::workbench::testing {

// The display area as the app assembles it, over the simulated panel (1) and two monitors (2 on
// "DP-1", 3 on "HDMI-1"), with a capture service that lists the monitors. Colour profiles may
// come from `profiles` only. The simulations announce the waits they stand for, so a wait the area
// makes on the GUI thread fails a test that marks one.
struct SimulatedDisplayArea {
    SimulatedDisplayArea(
        const platform::Clock& clock, platform::DispatchQueue& mainQueue, platform::DispatchQueue& rollbackQueue,
        utilities::UtilityActivityLog& journal, std::filesystem::path profiles,
        std::function<void(platform::Clock::Duration)> pause = [](platform::Clock::Duration) {})
        : set(clock),
          parts(utilities::displays::assembleDisplays({
              .displays = set,
              .i2c = set,
              .keys = set,
              .rollbackQueue = rollbackQueue,
              .mainQueue = mainQueue,
              .clock = clock,
              .pause = std::move(pause),
              .colorProfileFolders = {std::move(profiles)},
              .journal = journal,
              .capture = capture,
              .notices = notices,
          })) {}

    utilities::displays::UtilityDisplayServices& services() { return *parts.services; }

    platform::SimulatedDisplaySet set;
    platform::SimulatedScreenCapture capture{{{2, 1920, 1080, 1920}, {3, 2560, 1440, 2560}}};
    utilities::displays::UtilityDisplayNotices notices;
    utilities::displays::DisplaysParts parts;
};

}  // namespace quillmar::workbench::testing
