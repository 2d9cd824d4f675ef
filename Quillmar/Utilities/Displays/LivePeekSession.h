#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/display/ScreenCapture.h"

namespace quillmar::utilities::displays {

// A live, low-rate picture of one display region inside the app: at most 15 frames a second,
// without the pointer, kept in memory only. Started only on the user's request and stopped when
// the peek closes; a frame that arrives after the stop, or after the service ended the stream,
// is dropped, and once `stop` returns no handler runs any more.
class LivePeekSession {
public:
    using FrameHandler = std::function<void(platform::CaptureFrame)>;
    using StoppedHandler = std::function<void(const std::string& error)>;

    // Throws DisplayControllerError (`invalidValue` for an empty or non-finite rectangle or one
    // outside the display, `screenCaptureSourceUnavailable` for a display the service does not list) and
    // passes the service's own errors through. Handlers run on the capture's thread; they must
    // hand the picture to the main queue themselves and must not stop the session.
    static std::unique_ptr<LivePeekSession> start(platform::ScreenCapture& capture, std::uint32_t displayID,
                                                  platform::DisplayFrame sourceRect, FrameHandler frameHandler,
                                                  StoppedHandler stoppedHandler);

    ~LivePeekSession();
    LivePeekSession(const LivePeekSession&) = delete;
    LivePeekSession& operator=(const LivePeekSession&) = delete;

    // Without a running stream it returns at once; a second call does nothing.
    void stop();
    bool running() const;

    // The output size for a rectangle at a scale: rounded half away from zero, at least 1.
    static std::uint32_t outputPixels(double points, double scale);

private:
    struct Shared;
    explicit LivePeekSession(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
};

}  // namespace quillmar::utilities::displays
