#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::service {

// The policy engine's reload of the stored user settings, as "reload_user_settings" asks for it.
class SettingsReload {
public:
    virtual ~SettingsReload() = default;

    // The reply of the reload, passed on unchanged; with `applyRuntime` the settings also go
    // to the hardware.
    virtual nlohmann::json reloadPersistedUserSettings(bool applyRuntime, const std::string& reason) = 0;
};

}  // namespace quillmar::service
