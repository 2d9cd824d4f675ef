#pragma once

#include <string>

#include "platform/input/KeyRepeat.h"
#include "platform/x11/XEventThread.h"

namespace quillmar::platform {

// Press-and-hold on an X session through the keyboard extension's per-key repeat: held, a letter
// key that does not repeat is what press-and-hold is. It reads as on when no letter key repeats,
// as not set when they repeat as the session has them by default (every letter), and is turned
// on by switching the letters' repeat off; off or removed gives the letters their repeat back.
// Every call runs on a connection and thread of its own and waits for them.
class XkbPressHold final : public PressHoldPreference {
public:
    explicit XkbPressHold(std::string display);

    // Throws std::runtime_error when the display cannot be asked.
    std::optional<bool> read() override;
    bool write(std::optional<bool> value) override;

private:
    XEventThread x_;
};

}  // namespace quillmar::platform
