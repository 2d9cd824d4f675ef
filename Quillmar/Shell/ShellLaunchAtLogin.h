#pragma once

#include <optional>
#include <string>

#include "Quillmar/Settings/SettingsLaunchAtLogin.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/HostRoot.h"

namespace quillmar::shell {

// The settings page's launch-at-login switch on this copy's bundle and the app's defaults.
class ShellLaunchAtLogin final : public settings::SettingsLaunchAtLogin {
public:
    ShellLaunchAtLogin(platform::HostRoot root, platform::DefaultsStore& defaults)
        : root_(std::move(root)), defaults_(defaults) {}

    bool isCanonicalProductionBundle() const override;
    std::optional<std::string> setEnabled(bool enabled, const std::string& lang) override;

private:
    platform::HostRoot root_;
    platform::DefaultsStore& defaults_;
};

}  // namespace quillmar::shell
