/*
 * Reads the transaction id out of the installation state through a chain of checks, each of which
 * ends in an absent result instead of an exception.
 */
#include "Quillmar/Shell/UpdateRelaunchAcknowledgement.h"

namespace quillmar::shell {

std::optional<std::string> UpdateRelaunchAcknowledgement::transactionToAcknowledge(
    const std::optional<nlohmann::json>& state) {
    if (!state || !state->is_object()) return std::nullopt;
    const auto phase = state->find("state");
    if (phase == state->end() || !phase->is_string() || *phase != "postinstall_verified") return std::nullopt;
    const auto transaction = state->find("transaction_id");
    // The type check keeps get<std::string>() from throwing.
    if (transaction == state->end() || !transaction->is_string()) return std::nullopt;
    return transaction->get<std::string>();
}

}  // namespace quillmar::shell
