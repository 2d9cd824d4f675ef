#include "platform/display/SystemDisplays.h"

#include "platform/display/XRandRDisplayConfiguration.h"

namespace quillmar::platform {

std::unique_ptr<DisplayConfiguration> makeSystemDisplayConfiguration(const DisplaySession& session) {
    if (session.sessionType == "wayland" || !session.waylandDisplay.empty())
        return std::make_unique<UnavailableDisplayConfiguration>(
            "Display layouts are not supported on Wayland sessions");
    if (session.x11Display.empty())
        return std::make_unique<UnavailableDisplayConfiguration>("No X display is reachable");
    std::string whyNot;
    if (auto randr = XRandRDisplayConfiguration::open(session.x11Display, whyNot)) return randr;
    return std::make_unique<UnavailableDisplayConfiguration>(whyNot);
}

}  // namespace quillmar::platform
