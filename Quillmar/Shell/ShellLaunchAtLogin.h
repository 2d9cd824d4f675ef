#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "Quillmar/Settings/SettingsLaunchAtLogin.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/HostRoot.h"

namespace quillmar::shell {

// The settings page's launch-at-login switch on this copy's bundle and the app's defaults, and the
// start's repair of the entry. Both write the entry (and fsync it): work queues only, one at a
// time, so a switch the user turns during the start's repair is not undone by it.
class ShellLaunchAtLogin final : public settings::SettingsLaunchAtLogin {
public:
    ShellLaunchAtLogin(platform::HostRoot root, platform::DefaultsStore& defaults)
        : root_(std::move(root)), defaults_(defaults) {}

    bool isCanonicalProductionBundle() const override;
    std::optional<std::string> setEnabled(bool enabled, const std::string& lang) override;
    // At every production start: the entry as the stored choice says.
    void repairRegistrationIfNeeded();

private:
    platform::HostRoot root_;
    platform::DefaultsStore& defaults_;
    std::mutex mutex_;
};

}  // namespace quillmar::shell
