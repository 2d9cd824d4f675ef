#pragma once

namespace quillmar::shell {

// Puts the keyboard back as the user had it before the app changed it (key mappings, then
// per-keyboard overrides) before the app quits.
class KeyboardSettingsRestoration {
public:
    virtual ~KeyboardSettingsRestoration() = default;

    virtual bool restoreKeyMappings() = 0;
    virtual bool restoreProfileOverrides() = 0;
};

}  // namespace quillmar::shell
