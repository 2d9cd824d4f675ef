#pragma once

#include "Quillmar/Shell/KeyboardSettingsRestoration.h"

namespace quillmar::shell {

// Nothing in this build remaps keys or overrides a keyboard's settings, so there is nothing to
// put back before the app quits.
class UnchangedKeyboardSettings final : public KeyboardSettingsRestoration {
public:
    bool restoreKeyMappings() override { return true; }
    bool restoreProfileOverrides() override { return true; }
};

}  // namespace quillmar::shell
