#pragma once

#include <functional>

namespace quillmar::shell {

// Puts the keyboard back as the user had it before the app changed it (key mappings, then
// per-keyboard overrides) before the app quits.
class KeyboardSettingsRestoration {
public:
    virtual ~KeyboardSettingsRestoration() = default;

    // Returns at once; `done` runs once on the main queue with whether nothing is left changed
    // (a keyboard that cannot be put back stays journaled for the next try).
    virtual void restore(std::function<void(bool restored)> done) = 0;
};

}  // namespace quillmar::shell
