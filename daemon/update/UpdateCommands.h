#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/update/UpdateInstaller.h"

namespace quillmar::update {

// The socket's four update commands: "verify_update_package", "install_update_package",
// "get_update_installation_state" and "ack_update_app_relaunch". Each answers a reply
// object; nothing is thrown. "install_update_package" answers once the transaction is
// admitted; the backup and the runner's submission continue on the installer's launch queue.
class UpdateCommands {
public:
    // Whether the process `pid` satisfies the code requirement text.
    using RequirementCheck = std::function<bool(std::string_view requirement, pid_t pid)>;

    // The check defaults to the signature of the process's executable, verified with the
    // installer's publisher key.
    explicit UpdateCommands(UpdateInstaller& installer, RequirementCheck requirementCheck = {});

    static bool handles(std::string_view command);

    nlohmann::json handle(std::string_view command, const nlohmann::json& request, std::optional<pid_t> callerPID);

    nlohmann::json verifyUpdatePackage(const nlohmann::json& request, std::optional<pid_t> callerPID);
    nlohmann::json installUpdatePackage(const nlohmann::json& request, std::optional<pid_t> callerPID);
    nlohmann::json getUpdateInstallationState();
    nlohmann::json ackUpdateAppRelaunch(const nlohmann::json& request, std::optional<pid_t> callerPID);

    static nlohmann::json errorReply(std::string_view code, std::string_view message);

private:
    bool callerIsProductionApp(std::optional<pid_t> callerPID) const;

    UpdateInstaller& installer_;
    RequirementCheck requirementCheck_;
};

}  // namespace quillmar::update
