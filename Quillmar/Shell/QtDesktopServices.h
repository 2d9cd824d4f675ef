#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Quillmar/ControlCore/DesktopServices.h"
#include "platform/core/HostRoot.h"
#include "platform/core/ProcessEnvironment.h"

namespace quillmar::shell {

// The desktop session as Qt sees it. At the host root "/" the app runs on a Linux desktop, whose
// session's variables (read once, when this is made) say whether its input can be reached.
class QtDesktopServices final : public controlcore::DesktopServices {
public:
    QtDesktopServices(const platform::HostRoot& root, const platform::ProcessEnvironment& environment);

    std::vector<std::string> preferredLanguages() override;
    // This system has no accessibility trust to grant, so nothing waits for one: the app counts
    // as trusted, and onboarding waits only for the battery helper.
    bool accessibilityTrusted() override { return true; }
    void openURL(const std::string& text) override;
    // The keyboard and mouse utilities need an X session, as the workbench's backends decide:
    // an X display to reach with no Wayland session in front of it.
    std::optional<LinuxInput> linuxInput() override { return linuxInput_; }

    static constexpr const char* kWaylandKey = "onboarding.accessibility.status.wayland";
    static constexpr const char* kNoDisplayKey = "onboarding.accessibility.status.no_display";

private:
    std::optional<LinuxInput> linuxInput_;
};

}  // namespace quillmar::shell
