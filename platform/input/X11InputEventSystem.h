#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/DispatchQueue.h"
#include "platform/input/InputEventSystem.h"

namespace quillmar::platform {

// The session's input on an X server, as an ordinary client of the user's session: no
// privilege, no device node. It runs on a connection and a thread of its own; every callback
// reaches the main queue it is given.
//
// - The tap: passive grabs on the root window, in synchronous mode, of exactly the keys and
//   buttons the runtime asks for; each grabbed press waits for the tap's answer and is then
//   replayed to the application it was meant for or dropped. Modifier keys the tap does not
//   take are reported to it as they change (it cannot keep them from the applications). A
//   grab another client already holds is refused by the server and reported as that feature's.
//   While the keyboard is locked, the whole keyboard is grabbed actively.
// - Posting: synthetic keys through XTest. Our own come back from the server's XTEST device,
//   and only those we posted count as ours; other programs' XTest input stays "elsewhere".
// - The frontmost application: the window manager's active window (EWMH) and its WM_CLASS.
// - Input-source changes: XKB group changes.
// - Typing and keyboards: XInput2 raw key events, which name the device typed on, and
//   hierarchy events as keyboards come and go.
//
// A tap whose answer does not come within a second lets the event pass, so that a main thread
// that hangs never freezes the user's keyboard. X errors fail the one call, never the process.
class X11InputEventSystem final : public InputEventSystem {
public:
    // nullptr when the display cannot be reached or lacks XInput 2.2, XTEST or XKB.
    static std::unique_ptr<X11InputEventSystem> open(const std::string& display, DispatchQueue& mainQueue);
    ~X11InputEventSystem() override;
    X11InputEventSystem(const X11InputEventSystem&) = delete;
    X11InputEventSystem& operator=(const X11InputEventSystem&) = delete;

    bool isTrustedForInput() override { return true; }
    std::unique_ptr<InputEventTap> createTap(std::uint64_t mask, TapCallback callback, InputGrabs grabs = {}) override;
    // Keys and flag changes only; false for a key this keyboard has no key for.
    bool post(const InputEvent& event) override;
    std::optional<RunningApplication> frontmostApplication() override;
    std::unique_ptr<InputObservation> observeApplicationActivation(
        std::function<void(const RunningApplication&)> handler) override;
    std::unique_ptr<InputObservation> observeSelectedInputSourceChange(std::function<void()> handler) override;

    // The keyboard a key was pressed on somewhere in the session; never the key itself.
    struct TypedOn {
        int device = 0;          // the X input device (a physical one, not the core keyboard)
        std::string deviceNode;  // its kernel device ("/dev/input/event5"); empty when virtual
    };
    std::unique_ptr<InputObservation> observeTyping(std::function<void(const TypedOn&)> handler);
    // Keyboards and other input devices added or removed.
    std::unique_ptr<InputObservation> observeDevicesChanged(std::function<void()> handler);

    // Waits until everything asked of the server so far (taps and their grabs, locks, posts)
    // has been done; false when that takes longer than `limit`. Never on the main thread: the
    // worker may be waiting for the tap's answer there.
    bool flush(std::chrono::milliseconds limit);

    struct Worker;

private:
    explicit X11InputEventSystem(std::shared_ptr<Worker> worker);
    std::shared_ptr<Worker> worker_;
};

}  // namespace quillmar::platform
