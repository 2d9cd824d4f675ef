#pragma once

#include <string>

#include "platform/display/ScreenCapture.h"
#include "platform/display/SystemDisplays.h"

namespace quillmar::platform {

// Display regions of an X session, read from the root window on a thread of the stream's own
// at the configured rate. Displays are the RandR outputs that drive a CRTC, named as the RandR
// layer names them. Each call opens its own connection to `display` (":0"); a session without
// X (Wayland) has none to give and says so.
class X11ScreenCapture final : public ScreenCapture {
public:
    explicit X11ScreenCapture(std::string display);

    std::vector<CaptureDisplay> shareableDisplays() override;
    std::unique_ptr<ScreenCaptureStream> start(const CaptureConfiguration& configuration, FrameHandler frames,
                                               StopHandler stopped) override;

private:
    std::string display_;
};

// The session's capture: the X display's root window when the session has one and is not
// Wayland, otherwise a service whose every call says why there is none.
std::unique_ptr<ScreenCapture> makeSystemScreenCapture(const DisplaySession& session);

}  // namespace quillmar::platform
