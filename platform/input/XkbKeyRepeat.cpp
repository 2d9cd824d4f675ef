#include "platform/input/XkbKeyRepeat.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cmath>
#include <future>
#include <memory>

#include "platform/x11/XConnection.h"

namespace quillmar::platform {

struct XkbKeyRepeat::Connection {
    std::string name;
    std::unique_ptr<XConnection> x;
    Display* display = nullptr;  // x's
    XkbDescPtr keyboard = nullptr;
    bool lost = false;
    int opened = 0;

    ~Connection() { close(); }

    void close() {
        if (keyboard) XkbFreeKeyboard(keyboard, 0, True);
        keyboard = nullptr;
        x.reset();
        display = nullptr;
        lost = false;
    }

    // The open connection; a new one when there is none or the server dropped the last.
    bool open() {
        if (display && !lost) return true;
        close();
        // A refused request fails its call and a dropped connection marks itself lost, instead of
        // either ending the program.
        x = XConnection::open(name);
        if (!x) return false;
        display = x->display();
        int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) {
            close();
            return false;
        }
        ++opened;
        XSetIOErrorExitHandler(
            display, [](Display*, void* self) { static_cast<Connection*>(self)->lost = true; }, this);
        keyboard = XkbAllocKeyboard();
        if (!keyboard) close();
        return keyboard != nullptr;
    }

    // The repeat controls as the server has them now; none when it cannot be asked.
    XkbControlsPtr controls() {
        if (!open()) return nullptr;
        if (XkbGetControls(display, XkbRepeatKeysMask, keyboard) != Success || lost || !keyboard->ctrls) {
            close();
            return nullptr;
        }
        return keyboard->ctrls;
    }
};

namespace {

bool isRepeatKey(const std::string& key) {
    return key == KeyRepeatProperty::keyRepeat || key == KeyRepeatProperty::initialKeyRepeat;
}

}  // namespace

// Always on the queue's thread (an async task, never run in the caller's place), which alone
// uses the connection.
template <class Work>
auto XkbKeyRepeat::onConnectionThread(Work work) {
    using Result = decltype(work(*connection_));
    std::promise<Result> result;
    auto done = result.get_future();
    thread_.async([&] { result.set_value(work(*connection_)); });
    return done.get();
}

XkbKeyRepeat::XkbKeyRepeat(std::string display)
    : connection_(std::make_unique<Connection>()), thread_("com.quillmar.xkb-key-repeat") {
    connection_->name = std::move(display);
}

XkbKeyRepeat::~XkbKeyRepeat() {
    // The connection closes on its own thread, after any call still under way.
    onConnectionThread([](Connection& connection) {
        connection.close();
        return true;
    });
}

bool XkbKeyRepeat::reachable() {
    return onConnectionThread([](Connection& connection) { return connection.controls() != nullptr; });
}

int XkbKeyRepeat::connectionsOpened() {
    return onConnectionThread([](Connection& connection) { return connection.opened; });
}

std::optional<std::int64_t> XkbKeyRepeat::read(std::uint64_t service, const std::string& key) {
    if (service == 0 || !isRepeatKey(key)) return std::nullopt;
    return onConnectionThread([&](Connection& connection) -> std::optional<std::int64_t> {
        const XkbControlsPtr controls = connection.controls();
        if (!controls) return std::nullopt;
        const unsigned milliseconds = key == keyRepeat ? controls->repeat_interval : controls->repeat_delay;
        return static_cast<std::int64_t>(milliseconds) * 1'000'000;
    });
}

bool XkbKeyRepeat::write(std::uint64_t service, const std::string& key, std::int64_t nanoseconds) {
    if (service == 0 || !isRepeatKey(key)) return false;
    const double milliseconds = std::round(static_cast<double>(nanoseconds) / 1e6);
    if (milliseconds < 1 || milliseconds > 65535) return false;
    return onConnectionThread([&](Connection& connection) {
        XkbControlsPtr controls = connection.controls();
        if (!controls) return false;
        if (key == keyRepeat)
            controls->repeat_interval = static_cast<unsigned short>(milliseconds);
        else
            controls->repeat_delay = static_cast<unsigned short>(milliseconds);
        if (!XkbSetControls(connection.display, XkbRepeatKeysMask, connection.keyboard)) return false;
        XSync(connection.display, False);
        return !connection.lost;
    });
}

}  // namespace quillmar::platform
