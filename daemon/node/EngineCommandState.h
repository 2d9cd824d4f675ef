#pragma once

#include <string>

#include "daemon/policy/PolicyEngine.h"
#include "daemon/service/SettingsReload.h"
#include "daemon/service/ShutdownState.h"

namespace quillmar::node {

// The policy engine as the settings, alert and update commands ask it: has shutdown begun,
// and the reload of the stored user settings.
class EngineCommandState final : public service::ShutdownState, public service::SettingsReload {
public:
    explicit EngineCommandState(policy::PolicyEngine& engine) : engine_(engine) {}

    bool isShuttingDown() const override { return engine_.isShuttingDown(); }
    nlohmann::json reloadPersistedUserSettings(bool applyRuntime, const std::string& reason) override {
        return engine_.reloadPersistedUserSettings(applyRuntime, reason);
    }

private:
    policy::PolicyEngine& engine_;
};

}  // namespace quillmar::node
