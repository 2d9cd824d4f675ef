#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quillmar::platform {

// Tells that the user did something anywhere in an X session (a key, a button, the pointer
// moving), heard as XInput2 raw events on a connection of its own: passive (nothing is grabbed),
// and no event's content is read or kept, only that one happened. `onInput` runs on the
// monitor's own thread. Ends when the object goes.
class XInputActivityMonitor {
public:
    explicit XInputActivityMonitor(std::string displayName);
    ~XInputActivityMonitor();
    XInputActivityMonitor(const XInputActivityMonitor&) = delete;
    XInputActivityMonitor& operator=(const XInputActivityMonitor&) = delete;

    // False when the display cannot be opened or has no XInput 2.
    bool start(std::function<void()> onInput);

    struct Listener;  // the X connection and its thread, kept out of this header

private:
    std::string displayName_;
    std::unique_ptr<Listener> listener_;
};

}  // namespace quillmar::platform
