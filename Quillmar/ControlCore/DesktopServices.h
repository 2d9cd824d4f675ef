#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillmar::controlcore {

// What the app asks of the desktop session it runs in.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // The user's preferred languages, most preferred first ("zh-Hans", "en-US" …).
    virtual std::vector<std::string> preferredLanguages() = 0;
    // Whether the app is trusted for accessibility.
    virtual bool accessibilityTrusted() = 0;
    // Opens a URL with the desktop's handler; text that is not a URL does nothing.
    virtual void openURL(const std::string& url) = 0;

    // On a Linux desktop, what stands there for the Mac's Accessibility trust: the session's
    // input, which the keyboard and mouse utilities watch and post as an ordinary program of an
    // X session, with no permission to grant.
    struct LinuxInput {
        // Why the session lets no program watch its input (a language pack key); nothing when
        // it does.
        std::optional<std::string> unavailableKey;
    };
    // Nothing on the Mac, the simulated one included.
    virtual std::optional<LinuxInput> linuxInput() { return std::nullopt; }
};

}  // namespace quillmar::controlcore
