#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/service/BackendHardwareCapabilities.h"
#include "daemon/service/CommandGateDecision.h"
#include "daemon/service/CommandHardwareRequirement.h"

namespace quillmar::service {

// The last admission check: a mutating command runs only on a Mac with the hardware it
// drives. Read-only and always-allowed commands pass without asking the hardware.
class FeatureGateEnforcer {
public:
    using CapabilityProvider = std::function<BackendHardwareCapabilities()>;

    // Commands that change neither hardware nor settings.
    static const std::set<std::string, std::less<>>& readOnlyCommands();
    // Commands that pass the update fence and the gate (the emergency reset, the update and
    // debug-runtime hand-overs, clearing the webhook secret).
    static const std::set<std::string, std::less<>>& alwaysAllowedCommands();

    static CommandHardwareRequirement requirement(std::string_view command, const nlohmann::json& request);

    // The provider is asked at most once, and only for fan and battery commands without
    // `capabilities`.
    static CommandGateDecision evaluate(std::string_view command, const nlohmann::json& request,
                                        const std::optional<BackendHardwareCapabilities>& capabilities,
                                        const CapabilityProvider& provider);
};

}  // namespace quillmar::service
