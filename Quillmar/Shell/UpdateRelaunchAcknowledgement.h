#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::shell {

// After an update the daemon waits for the relaunched app to say it runs: the app does so
// exactly when the installation state is "postinstall_verified" with a transaction id.
class UpdateRelaunchAcknowledgement {
public:
    UpdateRelaunchAcknowledgement() = delete;

    // The transaction to acknowledge, from "get_update_installation_state"; absent otherwise.
    static std::optional<std::string> transactionToAcknowledge(const std::optional<nlohmann::json>& state);
};

}  // namespace quillmar::shell
