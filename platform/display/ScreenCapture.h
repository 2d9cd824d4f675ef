#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/display/Displays.h"

namespace quillmar::platform {

// A display the capture service can show: its identifier, its bounds in points and the width the
// service captures it at, in pixels.
struct CaptureDisplay {
    DisplayID id = 0;
    double width = 0;
    double height = 0;
    double captureWidth = 0;
};

// One captured picture, 32-bit BGRA rows without padding. Kept in memory only.
struct CaptureFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bgra{};
};

struct CaptureConfiguration {
    DisplayID display = 0;
    DisplayFrame sourceRect{};  // in the display's own points, origin at its top left
    std::uint32_t outputWidth = 1;
    std::uint32_t outputHeight = 1;
    int framesPerSecond = 15;
    int queueDepth = 2;
    bool showsCursor = false;
};

// What the capture service's calls fail with; the text says why.
class ScreenCaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A running capture of one display region. Frames arrive on the capture's own thread.
class ScreenCaptureStream {
public:
    virtual ~ScreenCaptureStream() = default;
    // After it returns no frame is delivered any more. Throws ScreenCaptureError.
    virtual void stop() = 0;
};

// Captures display regions, only when asked.
class ScreenCapture {
public:
    using FrameHandler = std::function<void(CaptureFrame)>;
    // The service ended the stream by itself.
    using StopHandler = std::function<void(const std::string& error)>;

    virtual ~ScreenCapture() = default;
    // Throws ScreenCaptureError when the service cannot be asked (on Wayland, for one).
    virtual std::vector<CaptureDisplay> shareableDisplays() = 0;
    virtual std::unique_ptr<ScreenCaptureStream> start(const CaptureConfiguration& configuration, FrameHandler frames,
                                                       StopHandler stopped) = 0;
};

}  // namespace quillmar::platform
