#pragma once

#include <optional>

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
};

}  // namespace quillmar::utilities::input
