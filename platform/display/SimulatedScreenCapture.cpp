/*
 * Simulates a capture service with at most one current stream. start() makes a stream current,
 * deliverFrame() feeds it on the caller's thread, and stop() on its handle or failStream() ends
 * it. Handlers are called without the mutex held, so they may call back into this object.
 */
#include "platform/display/SimulatedScreenCapture.h"

#include <utility>

#include "platform/core/BlockingCall.h"

namespace quillmar::platform {

// Shared by the capture, the stream's handle and any delivery under way, so the handlers outlive a
// stop that happens during a frame.
struct SimulatedScreenCapture::Stream {
    CaptureConfiguration configuration;
    ScreenCapture::FrameHandler frames;
    // Called by failStream() only; a stop through the handle does not report back.
    ScreenCapture::StopHandler stopped;
    bool running = true;
};

namespace {

// The caller's handle. Destroying it does not call `end_`, so ending the stream takes an explicit
// stop().
class SimulatedStream final : public ScreenCaptureStream {
public:
    explicit SimulatedStream(std::function<void()> end) : end_(std::move(end)) {}
    void stop() override { end_(); }

private:
    std::function<void()> end_;
};

}  // namespace

SimulatedScreenCapture::SimulatedScreenCapture(std::vector<CaptureDisplay> displays) : displays_(std::move(displays)) {}

std::vector<CaptureDisplay> SimulatedScreenCapture::shareableDisplays() {
    BlockingCall blocking{"screen capture", "displays"};
    std::lock_guard lock(mutex_);
    // Counted before the error check, so failed listings are included.
    ++queries_;
    if (listingError_) throw ScreenCaptureError(*listingError_);
    return displays_;
}

std::unique_ptr<ScreenCaptureStream> SimulatedScreenCapture::start(const CaptureConfiguration& configuration,
                                                                   FrameHandler frames, StopHandler stopped) {
    BlockingCall blocking{"screen capture", "start"};
    std::lock_guard lock(mutex_);
    auto stream = std::make_shared<Stream>(Stream{configuration, std::move(frames), std::move(stopped)});
    // A new start takes the place of a running stream without notifying it.
    current_ = stream;
    lastConfiguration_ = configuration;
    // The closure holds a plain `this`, so the capture must still exist when stop() is called.
    return std::make_unique<SimulatedStream>([this, stream] {
        std::lock_guard lock(mutex_);
        stream->running = false;
        // Stopping an older handle must not end the newer stream that replaced it. A repeated stop
        // is harmless for the same reason.
        if (current_ == stream) current_.reset();
    });
}

bool SimulatedScreenCapture::deliverFrame(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard lock(mutex_);
        stream = current_;
    }
    // Delivered outside the lock, as a real service does from its own thread: a stop may come
    // in between, and the frame still arrives.
    if (!stream) return false;
    CaptureFrame frame{stream->configuration.outputWidth, stream->configuration.outputHeight, {}};
    // Four bytes per pixel in the order blue, green, red, opaque alpha: 640 × 480 takes 1,228,800
    // bytes.
    frame.bgra.reserve(std::size_t{frame.width} * frame.height * 4);
    for (std::uint32_t i = 0; i < frame.width * frame.height; ++i)
        frame.bgra.insert(frame.bgra.end(), {blue, green, red, 255});
    stream->frames(std::move(frame));
    return true;
}

void SimulatedScreenCapture::failStream(const std::string& error) {
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard lock(mutex_);
        // Cleared before the handler runs, so running() is already false inside it, and a second
        // failure finds no stream to report to.
        stream = std::exchange(current_, nullptr);
    }
    if (stream) stream->stopped(error);
}

void SimulatedScreenCapture::setListingError(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    listingError_ = std::move(error);
}

int SimulatedScreenCapture::queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
}

// Kept after the stream ends; empty only until the first start.
std::optional<CaptureConfiguration> SimulatedScreenCapture::lastConfiguration() const {
    std::lock_guard lock(mutex_);
    return lastConfiguration_;
}

bool SimulatedScreenCapture::running() const {
    std::lock_guard lock(mutex_);
    return current_ != nullptr;
}

}  // namespace quillmar::platform
