#pragma once

#include "Quillmar/Settings/SettingsDesktop.h"

namespace quillmar::settings {

// The desktop's URL handlers and clipboard, through Qt.
class QtSettingsDesktop final : public SettingsDesktop {
public:
    bool openURL(const std::string& url) override;
    void setPasteboardText(const std::string& text) override;
};

}  // namespace quillmar::settings
