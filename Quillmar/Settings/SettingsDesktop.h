#pragma once

#include <string>

namespace quillmar::settings {

// What the settings page asks of the desktop session for the support mail.
class SettingsDesktop {
public:
    virtual ~SettingsDesktop() = default;

    // Opens `url` with its default handler; whether that worked.
    virtual bool openURL(const std::string& url) = 0;
    // Replaces the clipboard's contents with `text`, as plain text.
    virtual void setPasteboardText(const std::string& text) = 0;
};

}  // namespace quillmar::settings
