#include "platform/display/XInputBrightnessKeys.h"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "platform/x11/XConnection.h"

namespace quillmar::platform {

struct XInputBrightnessKeys::Listener {
    std::unique_ptr<XConnection> x;
    ::Display* display = nullptr;  // x's
    int opcode = 0;
    KeyCode up = 0;
    KeyCode down = 0;
    int wake[2] = {-1, -1};
    std::function<void(BrightnessKey)> onKey;
    std::thread thread;

    ~Listener() {
        if (thread.joinable()) {
            const char c = 0;
            [[maybe_unused]] const auto written = ::write(wake[1], &c, 1);
            thread.join();
        }
        if (wake[0] >= 0) ::close(wake[0]);
        if (wake[1] >= 0) ::close(wake[1]);
    }

    void run() {
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
        while (true) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                XGenericEventCookie* cookie = &event.xcookie;
                if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(display, cookie))
                    continue;
                if (cookie->evtype == XI_RawKeyPress) {
                    const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                    // Only the two brightness keys are looked at; any other key is dropped here.
                    if (up != 0 && raw->detail == up)
                        onKey(BrightnessKey::up);
                    else if (down != 0 && raw->detail == down)
                        onKey(BrightnessKey::down);
                }
                XFreeEventData(display, cookie);
            }
            // A lost server leaves nothing to wait for: the listener ends, the app goes on.
            if (x->lost()) return;
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            if (fds[0].revents & (POLLERR | POLLHUP)) return;
        }
    }
};

XInputBrightnessKeys::XInputBrightnessKeys(std::string displayName) : displayName_(std::move(displayName)) {}

XInputBrightnessKeys::~XInputBrightnessKeys() {
    stop();
}

bool XInputBrightnessKeys::start(std::function<void(BrightnessKey)> onKey) {
    std::lock_guard lock(mutex_);
    if (listener_) return true;
    auto listener = std::make_unique<Listener>();
    listener->x = XConnection::open(displayName_);
    if (!listener->x) return false;
    listener->display = listener->x->display();
    int event = 0, error = 0;
    if (!XQueryExtension(listener->display, "XInputExtension", &listener->opcode, &event, &error)) return false;
    int major = 2, minor = 2;
    if (XIQueryVersion(listener->display, &major, &minor) != Success) return false;
    listener->up = XKeysymToKeycode(listener->display, XF86XK_MonBrightnessUp);
    listener->down = XKeysymToKeycode(listener->display, XF86XK_MonBrightnessDown);
    if (listener->up == 0 && listener->down == 0) return false;

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
    if (!listener->x->call([&](::Display* d) { XISelectEvents(d, DefaultRootWindow(d), &mask, 1); })) return false;
    if (::pipe2(listener->wake, O_CLOEXEC) != 0) return false;
    listener->onKey = std::move(onKey);
    Listener* raw = listener.get();
    listener->thread = std::thread([raw] { raw->run(); });
    listener_ = std::move(listener);
    return true;
}

void XInputBrightnessKeys::stop() {
    std::unique_ptr<Listener> listener;
    {
        std::lock_guard lock(mutex_);
        listener = std::move(listener_);
    }
    listener.reset();  // wakes and joins its thread
}

}  // namespace quillmar::platform
