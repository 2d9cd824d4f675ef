#pragma once

namespace quillmar::power {

// What the keep-awake controller reads of the user's sleep settings when the lid moves: the
// central state object's values at that moment. Main thread only.
class KeepAwakeSettings {
public:
    virtual ~KeepAwakeSettings() = default;

    // The virtual clamshell is in effect.
    virtual bool virtualDisplayEnabled() const = 0;
    // The user wants the display kept awake.
    virtual bool displayKeepAliveEnabled() const = 0;
};

}  // namespace quillmar::power
