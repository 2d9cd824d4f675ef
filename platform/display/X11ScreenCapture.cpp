/*
 * Captures regions of an X screen by reading the root window again and again on a thread. Starting
 * a capture looks up where the chosen display stands on the root window, then hands that origin
 * and the two handlers to a stream, whose thread opens a connection of its own. Problems found
 * before the stream exists are thrown as ScreenCaptureError; later ones reach the stop handler as
 * text, once, and end the thread. The stop flag is the state shared between the threads, guarded
 * by the stream's mutex.
 */
#include "platform/display/X11ScreenCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/x11/XConnection.h"

namespace quillmar::platform {

namespace {

// Keeps the display's corner on the root window beside what callers are shown, because start()
// needs it to turn a region of the display into root coordinates.
struct PlacedDisplay {
    CaptureDisplay display;
    int x = 0;
    int y = 0;
};

// Walks the outputs and keeps those whose CRTC has a size, so a connected but dark monitor is not
// listed. Each Xlib answer is freed on its own path, also when the display is skipped. Run it
// inside XConnection::call(), as capturedDisplays() does, so that a server error is noticed.
std::vector<PlacedDisplay> readDisplays(::Display* x) {
    std::vector<PlacedDisplay> result;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
    if (resources == nullptr) return result;
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(x, resources, resources->outputs[i]);
        if (output == nullptr) continue;
        if (output->crtc != 0) {
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(x, resources, output->crtc)) {
                // The width is given twice, as the display's width and as its pixel width, because
                // CRTC sizes are already pixels.
                if (crtc->width > 0 && crtc->height > 0)
                    result.push_back({{static_cast<DisplayID>(resources->outputs[i]), static_cast<double>(crtc->width),
                                       static_cast<double>(crtc->height), static_cast<double>(crtc->width)},
                                      crtc->x,
                                      crtc->y});
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
    return result;
}

std::string captureUnavailable(const std::string& display) {
    if (display.empty()) return "This session has no X display to capture (a Wayland session offers none).";
    return "The X display " + display + " cannot be opened for capture.";
}

std::string serverGone(const std::string& display) {
    return "The X display " + display + " went away.";
}

// The displays the server drives now; an error of the server is the call's failure.
std::vector<PlacedDisplay> capturedDisplays(XConnection& x, const std::string& display) {
    std::vector<PlacedDisplay> result;
    if (!x.call([&](::Display* d) { result = readDisplays(d); })) {
        // A failed call has two meanings, and lost() tells them apart: the connection is gone, or
        // the server refused this one request.
        if (x.lost()) throw ScreenCaptureError(serverGone(display));
        throw ScreenCaptureError("The X display " + display + " did not list its displays.");
    }
    return result;
}

// Reads the region at the configured rate until stopped. The handler runs on this thread.
class X11Stream final : public ScreenCaptureStream {
public:
    // The thread gets its own copies of the display name, the configuration and the handlers, so
    // nothing the caller passed has to outlive the constructor.
    X11Stream(std::string display, CaptureConfiguration configuration, int originX, int originY,
              ScreenCapture::FrameHandler frames, ScreenCapture::StopHandler stopped)
        : thread_([this, display = std::move(display), configuration, originX, originY, frames = std::move(frames),
                   stopped = std::move(stopped)] { run(display, configuration, originX, originY, frames, stopped); }) {}
    ~X11Stream() override { stop(); }

    // Can be called again, as the destructor does after an explicit stop: once the thread is
    // joined or detached it is no longer joinable, and the call returns early. From another thread
    // it waits for a running frame handler to finish. It does not call the stop handler.
    void stop() override {
        {
            // The flag changes under the mutex so that run() cannot miss it between testing the
            // flag and going to sleep.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (!thread_.joinable()) return;
        // Dropped from its own stop handler: the thread ends right after the handler returns.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }

private:
    // Reads, converts, delivers and then sleeps, until stop() or a failed read. The stop handler
    // is called only when the connection cannot be opened or a read fails, and in both cases it is
    // the thread's last act.
    void run(const std::string& display, const CaptureConfiguration& configuration, int originX, int originY,
             const ScreenCapture::FrameHandler& frames, const ScreenCapture::StopHandler& stopped) {
        const auto x = XConnection::open(display);
        if (!x) return stopped(captureUnavailable(display));
        // A pause between frames, not a fixed beat: the time for reading and handling comes on
        // top. 30 frames per second gives 33 ms, and zero or a negative rate counts as 1, which
        // gives 1000 ms and avoids dividing by zero.
        const auto interval = std::chrono::milliseconds(1000 / std::max(configuration.framesPerSecond, 1));
        // The region is relative to its display: x = 100 on a monitor whose origin is 1920 reads
        // from root column 2020. Fractions are cut off.
        const int left = originX + static_cast<int>(configuration.sourceRect.x);
        const int top = originY + static_cast<int>(configuration.sourceRect.y);
        const auto width = configuration.outputWidth;
        const auto height = configuration.outputHeight;
        for (;;) {
            {
                // Held only for the test, so stop() never has to wait for the mutex while the
                // server is being read.
                std::unique_lock lock(mutex_);
                if (stopping_) return;
            }
            // The screen may have shrunk under the region since the start: the server refuses
            // the read, which ends this stream and nothing else.
            XImage* image = nullptr;
            const bool read = x->call([&](::Display* d) {
                image = XGetImage(d, DefaultRootWindow(d), left, top, width, height, AllPlanes, ZPixmap);
            });
            if (!read || image == nullptr) {
                // An image can have arrived even though the call failed, and it still has to be
                // freed.
                if (image != nullptr) XDestroyImage(image);
                return stopped(x->lost() ? serverGone(display) : "The display region can no longer be read.");
            }
            // Widened to size_t before multiplying, so the product is not computed in 32 bits. A
            // region of 800 by 600 takes 1,920,000 bytes.
            CaptureFrame frame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
            for (std::uint32_t row = 0; row < height; ++row)
                for (std::uint32_t column = 0; column < width; ++column) {
                    // XGetPixel hides the image's byte order and row padding, so the shifts below
                    // work on the pixel's value. With blue in the low byte, 0x112233 becomes the
                    // bytes 33, 22, 11 and FF.
                    const unsigned long pixel = XGetPixel(image, static_cast<int>(column), static_cast<int>(row));
                    std::uint8_t* out = frame.bgra.data() + (std::size_t{row} * width + column) * 4;
                    out[0] = static_cast<std::uint8_t>(pixel & 0xFF);
                    out[1] = static_cast<std::uint8_t>((pixel >> 8) & 0xFF);
                    out[2] = static_cast<std::uint8_t>((pixel >> 16) & 0xFF);
                    out[3] = 255;
                }
            XDestroyImage(image);
            frames(std::move(frame));
            std::unique_lock lock(mutex_);
            // Sleeps for the interval but wakes at once when stop() notifies; the predicate sends
            // a spurious wake-up back to sleep.
            wake_.wait_for(lock, interval, [this] { return stopping_; });
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once everything above exists
};

}  // namespace

X11ScreenCapture::X11ScreenCapture(std::string display) : display_(std::move(display)) {}

std::vector<CaptureDisplay> X11ScreenCapture::shareableDisplays() {
    if (display_.empty()) throw ScreenCaptureError(captureUnavailable(display_));
    const auto x = XConnection::open(display_);
    if (!x) throw ScreenCaptureError(captureUnavailable(display_));
    std::vector<CaptureDisplay> result;
    for (const auto& placed : capturedDisplays(*x, display_)) result.push_back(placed.display);
    return result;
}

// Checks everything it can before a thread exists, so a bad display or a dead server is an
// exception here and not a call to the stop handler. The connection opened here serves only the
// lookup. The origin found is fixed for the stream's life: it does not follow a display that is
// moved later.
std::unique_ptr<ScreenCaptureStream> X11ScreenCapture::start(const CaptureConfiguration& configuration,
                                                             FrameHandler frames, StopHandler stopped) {
    if (display_.empty()) throw ScreenCaptureError(captureUnavailable(display_));
    const auto x = XConnection::open(display_);
    if (!x) throw ScreenCaptureError(captureUnavailable(display_));
    const auto displays = capturedDisplays(*x, display_);
    const auto found = std::find_if(displays.begin(), displays.end(), [&](const PlacedDisplay& placed) {
        return placed.display.id == configuration.display;
    });
    if (found == displays.end()) throw ScreenCaptureError("The display is no longer connected.");
    return std::make_unique<X11Stream>(display_, configuration, found->x, found->y, std::move(frames),
                                       std::move(stopped));
}

namespace {

// Lets callers hold a capture service in any session: asking it for anything throws the reason
// given at construction, so there is no null to test for.
class UnavailableScreenCapture final : public ScreenCapture {
public:
    explicit UnavailableScreenCapture(std::string reason) : reason_(std::move(reason)) {}
    std::vector<CaptureDisplay> shareableDisplays() override { throw ScreenCaptureError(reason_); }
    std::unique_ptr<ScreenCaptureStream> start(const CaptureConfiguration&, FrameHandler, StopHandler) override {
        throw ScreenCaptureError(reason_);
    }

private:
    std::string reason_;
};

}  // namespace

std::unique_ptr<ScreenCapture> makeSystemScreenCapture(const DisplaySession& session) {
    if (session.wayland())
        return std::make_unique<UnavailableScreenCapture>(
            "Live peek is not available on a Wayland session: it does not let an app read the screen.");
    if (session.x11Display.empty())
        return std::make_unique<UnavailableScreenCapture>("Live peek needs an X display, and this session has none.");
    return std::make_unique<X11ScreenCapture>(session.x11Display);
}

}  // namespace quillmar::platform
