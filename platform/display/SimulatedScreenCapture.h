#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/ScreenCapture.h"

namespace quillmar::platform {

// The capture service in memory: displays as listed, frames only when the test (or the demo)
// delivers them, from whatever thread it delivers on.
class SimulatedScreenCapture final : public ScreenCapture {
public:
    explicit SimulatedScreenCapture(std::vector<CaptureDisplay> displays);

    std::vector<CaptureDisplay> shareableDisplays() override;
    std::unique_ptr<ScreenCaptureStream> start(const CaptureConfiguration& configuration, FrameHandler frames,
                                               StopHandler stopped) override;

    // Hands a frame of the configured size, filled with one colour, to the running stream; false
    // when none runs.
    bool deliverFrame(std::uint8_t blue, std::uint8_t green, std::uint8_t red);
    // The service ends the running stream with an error.
    void failStream(const std::string& error);
    void setListingError(std::optional<std::string> error);

    int queries() const;
    std::optional<CaptureConfiguration> lastConfiguration() const;
    bool running() const;

private:
    struct Stream;

    mutable std::mutex mutex_;
    std::vector<CaptureDisplay> displays_;
    std::optional<std::string> listingError_;
    int queries_ = 0;
    std::optional<CaptureConfiguration> lastConfiguration_;
    std::shared_ptr<Stream> current_;
};

}  // namespace quillmar::platform
