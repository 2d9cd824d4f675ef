#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/display/DisplaySleepInhibitor.h"

namespace quillmar::platform {

class DBusService;

// Keeps the display on through the desktop session's screen saver service
// ("org.freedesktop.ScreenSaver" on the session bus), which every common desktop offers. An
// inhibition lasts until it is lifted or this connection to the bus ends.
class ScreenSaverDisplaySleepInhibitor final : public DisplaySleepInhibitor {
public:
    struct Options {
        std::optional<std::string> busAddress{};  // a private bus instead of the session bus (tests)
        std::string applicationName = "Quillmar";
        std::chrono::milliseconds timeout{2000};
    };

    explicit ScreenSaverDisplaySleepInhibitor(Options options);
    ~ScreenSaverDisplaySleepInhibitor() override;

    Result inhibit(const std::string& reason) override;
    void uninhibit(std::uint32_t cookie) override;
    std::optional<std::string> unavailableReason() override;

private:
    const Options options_;
    std::unique_ptr<DBusService> screenSaver_;
};

}  // namespace quillmar::platform
