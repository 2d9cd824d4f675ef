#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/input/InputEvent.h"

namespace quillmar::platform {

// The application the user works in.
struct RunningApplication {
    std::optional<std::string> bundleIdentifier{};
    std::int32_t processIdentifier = 0;

    bool operator==(const RunningApplication&) const = default;
};

// The session's one active event tap while it exists: dropping it takes it out of the
// session. Used on the thread that made it.
class InputEventTap {
public:
    virtual ~InputEventTap() = default;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    // While locked every key of the session, media keys included, reaches only the tap, however
    // other programs have bound them; false when the session refused. A tap that already sees
    // every event has nothing to take.
    virtual bool setKeyboardLocked(bool /*locked*/) { return true; }
};

// A key or button that a session which hands its events to the applications first (X) must
// take for the tap, so that the tap may drop or keep it before any application sees it. The
// runtime names exactly what its configuration needs; a tap that sees every event anyway takes
// nothing.
struct InputGrab {
    enum class Kind { key, button };
    Kind kind = Kind::key;
    std::uint16_t keyCode = 0;  // keys: the virtual key code
    // Keys: the modifier flags held with it; ignored with anyModifiers.
    std::uint64_t flags = 0;
    bool anyModifiers = false;
    std::int64_t mouseButtonNumber = 0;  // buttons: 0 left, 1 right, 2 middle, 3 back, 4 forward
    // The feature that needs it, as its refusal names it.
    std::string feature;

    bool operator==(const InputGrab&) const = default;
};

struct InputGrabs {
    std::vector<InputGrab> grabs;
    // Called on the main thread with the feature of each grab another program already holds,
    // and with keyboardLockFeature when the keyboard cannot be locked.
    std::function<void(const std::string& feature)> refused;
    std::string keyboardLockFeature;
    // The right Command key types no Command while the tap lives: a session that hands the
    // applications the modifier state itself (X) takes the key's modifier away from the
    // keyboards and gives it back when the tap goes; the tap still sees the key. A session
    // whose tap changes every event's flags does it there.
    bool rightCommandWithoutCommand = false;
};

// What stays registered while an observation runs; dropping it ends the observation.
class InputObservation {
public:
    virtual ~InputObservation() = default;
};

// The session's input as the runtime reaches it: one active tap at the head of the session's
// taps, synthetic events, the frontmost application and the notifications the runtime
// follows. Everything is called, and every callback made, on the main thread.
class InputEventSystem {
public:
    // Returns the event to pass on (possibly changed) or nothing to drop it.
    using TapCallback =
        std::function<std::optional<InputEvent>(InputEventType type, InputEvent event, InputEventOrigin origin)>;

    virtual ~InputEventSystem() = default;

    // Whether this process may watch and change the session's input at all.
    virtual bool isTrustedForInput() = 0;

    // A tap for the event types whose bits are set in `mask` (bit 1 << type), installed and
    // enabled, taking the keys and buttons of `grabs` where the session needs that; nothing when
    // the system gives none.
    virtual std::unique_ptr<InputEventTap> createTap(std::uint64_t mask, TapCallback callback,
                                                     InputGrabs grabs = {}) = 0;

    // Posts one synthetic event at the HID level, where every tap sees it again (with the
    // origin thisProcess); false when it cannot be made, and then nothing is posted.
    virtual bool post(const InputEvent& event) = 0;

    // Nothing when no application is frontmost.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;

    virtual std::unique_ptr<InputObservation> observeApplicationActivation(
        std::function<void(const RunningApplication&)> handler) = 0;
    virtual std::unique_ptr<InputObservation> observeSelectedInputSourceChange(std::function<void()> handler) = 0;
};

}  // namespace quillmar::platform
