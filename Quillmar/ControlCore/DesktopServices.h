#pragma once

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
};

}  // namespace quillmar::controlcore
