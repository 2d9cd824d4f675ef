#pragma once

#include <optional>
#include <string>

namespace quillmar::settings {

// The per-user launch-at-login registration, as the settings page switches it.
class SettingsLaunchAtLogin {
public:
    virtual ~SettingsLaunchAtLogin() = default;

    // Only the production copy installed where it belongs registers.
    virtual bool isCanonicalProductionBundle() const = 0;
    // Turns the registration on or off and stores the choice when that worked; otherwise the
    // failure's text in `lang`. Does file and process work: never on the main queue.
    virtual std::optional<std::string> setEnabled(bool enabled, const std::string& lang) = 0;
};

}  // namespace quillmar::settings
