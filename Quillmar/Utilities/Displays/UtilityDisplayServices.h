#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Displays/LivePeekSession.h"
#include "Quillmar/Utilities/Displays/UtilityBrightnessKeys.h"
#include "Quillmar/Utilities/Displays/UtilityDisplayController.h"
#include "Quillmar/Utilities/Displays/UtilityDisplayNotices.h"
#include "platform/core/Clock.h"
#include "platform/display/DisplayConfiguration.h"
#include "platform/display/ScreenCapture.h"

namespace quillmar::utilities::displays {

// One external display of the desktop, as the workbench lists it.
struct UtilityDisplayScreen {
    std::uint32_t id = 0;
    std::string name;  // the name the desktop gives its screen
    DisplayIdentity identity;
    bool operator==(const UtilityDisplayScreen&) const = default;
};

// What the workbench's display features use of the display area: the controller with its DDC
// and layout transports, the desktop's external displays, live peek, the brightness keys and the
// notices that the displays may have moved. The listing, the peek's start and the check of a
// stored snapshot talk to the display system and run on the workbench's display work queue;
// the notices and the key observer belong to the main queue. Everything outlives it.
class UtilityDisplayServices {
public:
    using KeyObserverFactory = std::function<std::unique_ptr<UtilityBrightnessKeyObserver>(std::function<void(int)>)>;

    UtilityDisplayServices(UtilityDisplayController& controller, platform::DisplayConfiguration& displays,
                           platform::ScreenCapture& capture, KeyObserverFactory makeKeyObserver,
                           UtilityDisplayNotices& notices, const platform::Clock& clock,
                           std::vector<std::filesystem::path> colorProfileFolders);

    UtilityDisplayController& controller() { return controller_; }
    UtilityDisplayNotices& notices() { return notices_; }
    const platform::Clock& clock() const { return clock_; }

    // The online displays that are not built in, in the desktop's order, each with the name of
    // its screen (the connector's, as the desktop names it).
    std::vector<UtilityDisplayScreen> externalScreens();

    // A live picture of the centre half of the display. Throws as LivePeekSession::start.
    std::unique_ptr<LivePeekSession> startLivePeek(std::uint32_t displayID, LivePeekSession::FrameHandler frames,
                                                   LivePeekSession::StoppedHandler stopped);
    // The centre half of a display of that size: a quarter in from each edge.
    static platform::DisplayFrame peekRectangle(double width, double height);

    std::unique_ptr<UtilityBrightnessKeyObserver> makeKeyObserver(std::function<void(int)> onStep) {
        return makeKeyObserver_(std::move(onStep));
    }

    // A stored layout fit to be applied without asking: it decodes, every value is one a
    // display can have, and every colour profile it names lies in the profile folders (the
    // stored data is writable by anything running as the user). Nothing otherwise.
    std::optional<DisplayLayout> checkedLayout(const std::vector<std::uint8_t>& stored) const;

private:
    UtilityDisplayController& controller_;
    platform::DisplayConfiguration& displays_;
    platform::ScreenCapture& capture_;
    KeyObserverFactory makeKeyObserver_;
    UtilityDisplayNotices& notices_;
    const platform::Clock& clock_;
    std::vector<std::filesystem::path> colorProfileFolders_;
};

}  // namespace quillmar::utilities::displays
