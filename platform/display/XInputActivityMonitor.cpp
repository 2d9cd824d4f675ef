#include "platform/display/XInputActivityMonitor.h"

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

struct XInputActivityMonitor::Listener {
    std::unique_ptr<XConnection> x;
    ::Display* display = nullptr;  // x's
    int opcode = 0;
    int wake[2] = {-1, -1};
    std::function<void()> onInput;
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
            bool any = false;
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                // Only that an input event came matters; its data is never fetched.
                if (event.xcookie.type == GenericEvent && event.xcookie.extension == opcode) any = true;
            }
            if (any) onInput();
            // A lost server leaves nothing to wait for: the listener ends, the app goes on.
            if (x->lost()) return;
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            if (fds[0].revents & (POLLERR | POLLHUP)) return;
        }
    }
};

XInputActivityMonitor::XInputActivityMonitor(std::string displayName) : displayName_(std::move(displayName)) {}

XInputActivityMonitor::~XInputActivityMonitor() = default;

bool XInputActivityMonitor::start(std::function<void()> onInput) {
    if (listener_) return true;
    auto listener = std::make_unique<Listener>();
    listener->x = XConnection::open(displayName_);
    if (!listener->x) return false;
    listener->display = listener->x->display();
    int event = 0, error = 0;
    if (!XQueryExtension(listener->display, "XInputExtension", &listener->opcode, &event, &error)) return false;
    int major = 2, minor = 0;
    if (XIQueryVersion(listener->display, &major, &minor) != Success) return false;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int type : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion})
        XISetMask(bits, type);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
    if (!listener->x->call([&](::Display* d) { XISelectEvents(d, DefaultRootWindow(d), &mask, 1); })) return false;
    if (::pipe2(listener->wake, O_CLOEXEC) != 0) return false;
    listener->onInput = std::move(onInput);
    Listener* raw = listener.get();
    listener->thread = std::thread([raw] { raw->run(); });
    listener_ = std::move(listener);
    return true;
}

}  // namespace quillmar::platform
