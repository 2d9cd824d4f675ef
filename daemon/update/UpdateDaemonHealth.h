#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdateLocations.h"
#include "daemon/update/UpdateToolRunner.h"

namespace quillmar::update {

// Whether a daemon the installer has just installed, restored or stopped is healthy, asked of
// the daemon itself over its own socket and of launchd.
class UpdateDaemonHealth {
public:
    enum class InstallationDaemonHealth { healthy, unhealthy };

    UpdateDaemonHealth(const UpdateEnvironment& environment, const UpdateLocations& locations,
                       const UpdateToolRunner& tools);

    // The daemon's socket as the daemon leaves it: a socket of the privileged user and the
    // shared-read group, mode 0660.
    bool trustedDaemonSocketExists() const;
    // A request's time-out in whole seconds, rounded up and held within 1…30.
    static int daemonRequestSeconds(double timeoutSeconds);
    std::optional<nlohmann::json> daemonJSONResponse(std::string_view request, double timeoutSeconds) const;
    bool daemonCommandIsHealthy(std::string_view request, double timeoutSeconds) const;
    static InstallationDaemonHealth installationDaemonHealth(const nlohmann::json& hardwareProfile,
                                                             const nlohmann::json& powerPolicy);
    // Polls, a second apart, until the daemon's job runs and its socket answers healthy.
    bool waitForDaemonHealth(double timeoutSeconds) const;
    // A power-policy reply with every feature off and the hardware fallback on.
    static bool powerPolicyIsVanilla(const nlohmann::json& reply);
    bool daemonPowerPolicyIsVanilla() const;

private:
    const UpdateEnvironment& environment_;
    const UpdateLocations& locations_;
    const UpdateToolRunner& tools_;
};

}  // namespace quillmar::update
