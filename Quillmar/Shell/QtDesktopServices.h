#pragma once

#include <string>
#include <vector>

#include "Quillmar/ControlCore/DesktopServices.h"

namespace quillmar::shell {

// The desktop session as Qt sees it.
class QtDesktopServices final : public controlcore::DesktopServices {
public:
    std::vector<std::string> preferredLanguages() override;
    // This system has no accessibility trust to grant, so nothing waits for one: the app counts
    // as trusted, and onboarding waits only for the battery helper.
    bool accessibilityTrusted() override { return true; }
    void openURL(const std::string& text) override;
};

}  // namespace quillmar::shell
