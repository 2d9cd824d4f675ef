/*
 * Runs one capture stream of a display region and passes its frames to the caller's handler until
 * either side ends it. `start` checks the rectangle, sizes the output to the display's pixels and
 * opens the stream; the two callbacks it registers reach the session only through the shared
 * state. The end can come from `stop`, which the destructor also runs, or from the service: both
 * first clear `running` under `delivery`, then take the stream out under `streamMutex`. The two
 * mutexes are not held together.
 */
#include "Quillmar/Utilities/Displays/LivePeekSession.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Quillmar/Utilities/Displays/UtilityDisplayError.h"

namespace quillmar::utilities::displays {

// What the session and the capture's callbacks share. `delivery` is held while a handler runs,
// so stopping waits for a frame under way and no frame is handed on once `running` is false;
// `streamMutex` guards the stream, which the service's stop and `stop` may both clear.
struct LivePeekSession::Shared {
    FrameHandler frameHandler;
    StoppedHandler stoppedHandler;
    std::mutex delivery;
    // Goes from true to false once and is not set again, so a new peek needs a new session.
    bool running = true;
    std::mutex streamMutex;
    std::unique_ptr<platform::ScreenCaptureStream> stream;
};

std::uint32_t LivePeekSession::outputPixels(double points, double scale) {
    const double pixels = std::round(points * scale);
    // 100.25 points at scale 2 give 200.5 and so 201 pixels; 0.2 points at scale 1 round to 0 and
    // are raised to 1.
    return static_cast<std::uint32_t>(std::max(pixels, 1.0));
}

std::unique_ptr<LivePeekSession> LivePeekSession::start(platform::ScreenCapture& capture, std::uint32_t displayID,
                                                        platform::DisplayFrame sourceRect, FrameHandler frameHandler,
                                                        StoppedHandler stoppedHandler) {
    // A NaN passes every comparison below, so only finite numbers go further.
    if (!std::isfinite(sourceRect.x) || !std::isfinite(sourceRect.y) || !std::isfinite(sourceRect.width) ||
        !std::isfinite(sourceRect.height) || !(sourceRect.width > 0) || !(sourceRect.height > 0))
        throw DisplayControllerError(DisplayControllerError::Case::invalidValue);
    const auto displays = capture.shareableDisplays();
    const auto display = std::find_if(displays.begin(), displays.end(),
                                      [displayID](const auto& candidate) { return candidate.id == displayID; });
    if (display == displays.end())
        throw DisplayControllerError(DisplayControllerError::Case::screenCaptureSourceUnavailable);
    // The rectangle is relative to the display's own top left corner and in the units of its
    // `width`, not in capture pixels.
    if (sourceRect.x < 0 || sourceRect.y < 0 || sourceRect.x + sourceRect.width > display->width ||
        sourceRect.y + sourceRect.height > display->height)
        throw DisplayControllerError(DisplayControllerError::Case::invalidValue);
    // A display 1440 wide that captures 2880 pixels has scale 2, so a 300 wide rectangle is
    // delivered 600 pixels wide. A zero width falls back to 1 rather than dividing by it.
    const double scale = display->width > 0 ? display->captureWidth / display->width : 1;

    auto shared = std::make_shared<Shared>();
    shared->frameHandler = std::move(frameHandler);
    shared->stoppedHandler = std::move(stoppedHandler);
    const platform::CaptureConfiguration configuration{.display = displayID,
                                                       .sourceRect = sourceRect,
                                                       .outputWidth = outputPixels(sourceRect.width, scale),
                                                       .outputHeight = outputPixels(sourceRect.height, scale),
                                                       .framesPerSecond = 15,
                                                       .queueDepth = 2,
                                                       .showsCursor = false};
    // The shared state owns the stream; callbacks holding a strong pointer back to it could keep
    // both alive for good.
    const std::weak_ptr<Shared> weak = shared;
    auto stream = capture.start(
        configuration,
        [weak](platform::CaptureFrame frame) {
            const auto state = weak.lock();
            if (!state) return;
            std::lock_guard lock(state->delivery);
            if (state->running) state->frameHandler(std::move(frame));
        },
        [weak](const std::string& error) {
            const auto state = weak.lock();
            if (!state) return;
            {
                std::lock_guard lock(state->delivery);
                // Whoever clears `running` first wins: after `stop` has cleared it the service's
                // end is not reported, and a second report returns here.
                if (!std::exchange(state->running, false)) return;
            }
            std::unique_ptr<platform::ScreenCaptureStream> ended;
            {
                std::lock_guard lock(state->streamMutex);
                ended = std::move(state->stream);
            }
            state->stoppedHandler(error);
        });
    {
        std::lock_guard lock(shared->streamMutex);
        shared->stream = std::move(stream);
    }
    return std::unique_ptr<LivePeekSession>(new LivePeekSession(std::move(shared)));
}

LivePeekSession::LivePeekSession(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

LivePeekSession::~LivePeekSession() {
    try {
        stop();
    } catch (...) {
        // Closing the peek must not fail; the stream is gone either way.
    }
}

void LivePeekSession::stop() {
    {
        // Waits for a frame handler under way. A handler calling `stop` itself would lock this
        // non-recursive mutex twice on one thread.
        std::lock_guard lock(shared_->delivery);
        shared_->running = false;
    }
    std::unique_ptr<platform::ScreenCaptureStream> stream;
    {
        std::lock_guard lock(shared_->streamMutex);
        stream = std::move(shared_->stream);
    }
    // Called with neither mutex held, so a callback that runs meanwhile can still take them.
    if (stream) stream->stop();
}

bool LivePeekSession::running() const {
    std::lock_guard lock(shared_->delivery);
    return shared_->running;
}

}  // namespace quillmar::utilities::displays
