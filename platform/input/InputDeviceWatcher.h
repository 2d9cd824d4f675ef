#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/core/Clock.h"

namespace quillmar::platform {

// One device event as the kernel announces it on its uevent socket.
struct Uevent {
    std::string action;   // "add", "remove", "change", ...
    std::string devpath;  // below /sys: "/devices/.../input/input7"
    std::string subsystem;

    bool operator==(const Uevent&) const = default;
};

// A kernel uevent message: "<action>@<devpath>", then NUL-separated KEY=value fields. None for
// anything else, such as the udev daemon's own re-broadcasts (they start with "libudev").
std::optional<Uevent> parseUevent(std::string_view message);

// Whether the event adds, removes or changes one of the kernel's input devices ("input<N>", the
// folders the sysfs inventory lists); their event and mouse nodes come and go with them.
bool changesInputDevices(const Uevent& event);

// Turns a burst of events into one look. Plugging in a device sends a dozen events over a few
// hundred milliseconds, so the look waits until the burst has been quiet for `quiet`, though
// never longer than `longest` after the burst's first event.
class UeventBurst {
public:
    UeventBurst(Clock::Duration quiet, Clock::Duration longest);

    void note(Clock::Duration now);
    // When the pending look falls due; none while nothing is pending.
    std::optional<Clock::Duration> dueAt() const;
    // True once per burst, when its look is due at `now`; the next event starts a new burst.
    bool take(Clock::Duration now);

private:
    Clock::Duration quiet_;
    Clock::Duration longest_;
    std::optional<Clock::Duration> first_;
    Clock::Duration last_{};
};

// What one read of a uevent socket found.
struct UeventDrain {
    int relevant = 0;      // events that change the input devices
    bool overrun = false;  // the kernel dropped events for want of room: look anyway
    bool failed = false;   // the socket broke
};

// Reads every message waiting on a non-blocking uevent socket. A netlink message from anyone but
// the kernel is dropped; a socket of another family (the tests' socket pair) names no sender.
UeventDrain drainUevents(int socket);

// A non-blocking socket bound to the kernel's uevents, or -1 with errno set.
int openKernelUeventSocket();

// Watches the kernel's input devices on a thread of its own and calls `changed` there once per
// burst of input device events (and after an overrun, since events were lost).
class InputDeviceWatcher {
public:
    // A readable datagram socket the watcher then owns, or -1.
    using SocketOpener = std::function<int()>;
    struct Timing {
        Clock::Duration quiet = std::chrono::milliseconds(150);
        Clock::Duration longest = std::chrono::seconds(1);
    };

    InputDeviceWatcher(SocketOpener opener, std::function<void()> changed, Timing timing);
    ~InputDeviceWatcher();
    InputDeviceWatcher(const InputDeviceWatcher&) = delete;
    InputDeviceWatcher& operator=(const InputDeviceWatcher&) = delete;

    // Opens the socket (events from then on are seen) and starts the thread; false when the
    // socket or the thread's wake-up could not be made, and then nothing is watched.
    bool start();
    // Returns once the thread has ended; `changed` is not called after that. Idempotent.
    void stop();
    bool running() const { return reader_.joinable(); }

private:
    void loop();

    SocketOpener opener_;
    std::function<void()> changed_;
    Timing timing_;
    int socket_ = -1;
    int wake_ = -1;
    std::thread reader_;
};

}  // namespace quillmar::platform
