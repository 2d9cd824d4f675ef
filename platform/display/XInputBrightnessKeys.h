#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/display/BrightnessKeys.h"

namespace quillmar::platform {

// The brightness keys of an X session, heard as XInput2 raw key presses on a connection of its
// own: passive (nothing is grabbed, every application still gets its keys), and only the two
// key codes the keymap gives XF86MonBrightnessUp and XF86MonBrightnessDown are looked at; every
// other key press is dropped unread and nothing is logged.
class XInputBrightnessKeys final : public BrightnessKeys {
public:
    explicit XInputBrightnessKeys(std::string displayName);
    ~XInputBrightnessKeys() override;

    // False when the display cannot be opened, has no XInput 2.2 or no brightness keys.
    bool start(std::function<void(BrightnessKey)> onKey) override;
    void stop() override;

    struct Listener;  // the X connection and its thread, kept out of this header

private:
    std::string displayName_;
    std::mutex mutex_;
    std::unique_ptr<Listener> listener_;
};

// Where brightness keys cannot be heard (a Wayland session, no X display).
class UnavailableBrightnessKeys final : public BrightnessKeys {
public:
    bool start(std::function<void(BrightnessKey)>) override { return false; }
    void stop() override {}
};

}  // namespace quillmar::platform
