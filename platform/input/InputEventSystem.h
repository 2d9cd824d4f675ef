#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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
    // enabled; nothing when the system gives none.
    virtual std::unique_ptr<InputEventTap> createTap(std::uint64_t mask, TapCallback callback) = 0;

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
