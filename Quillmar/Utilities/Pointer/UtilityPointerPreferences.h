#pragma once

#include <optional>
#include <string>

namespace quillmar::utilities::input {

// The pointer settings of the input devices area as the workbench reaches them. Never called
// on the main queue; failures are thrown as UtilityError.
class UtilityPointerPreferences {
public:
    virtual ~UtilityPointerPreferences() = default;

    // The live state of "ignore the built-in trackpad while a mouse is present"; none when it
    // cannot be read.
    virtual std::optional<bool> liveTrackpadIgnoreValue() = 0;
    // Sets that state, applies it and verifies it; puts the previous value back and throws when
    // applying fails. Switching off an unreadable setting succeeds without effect, switching it
    // on throws.
    virtual void setIgnoresBuiltInTrackpadWhenMouseIsPresent(bool ignores) = 0;

    // The pointer acceleration (0 to 3) and the scroll acceleration (0 to 1) as the system
    // reports them now.
    virtual double pointerSpeed() = 0;
    virtual double scrollSpeed() = 0;
    // Why the session has no scroll speed at all (its pointers lack the setting), so there is
    // none to read or write; nothing when it has one.
    virtual std::optional<std::string> scrollSpeedUnavailable() { return std::nullopt; }
    // Write the value and read it back; a value out of range is refused before anything is
    // touched, and a change that does not hold is put back.
    virtual void setPointerSpeed(double value) = 0;
    virtual void setScrollSpeed(double value) = 0;
};

}  // namespace quillmar::utilities::input
