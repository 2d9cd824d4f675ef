/*
 * Converts a client identity to JSON and back; parsing yields either a complete identity or
 * nothing, never a half-filled one.
 */
#include "daemon/policy/ClientIdentity.h"

namespace quillmar::policy {

nlohmann::ordered_json ClientIdentity::toJson() const {
    nlohmann::ordered_json out;
    out["teamId"] = teamId;
    out["bundleId"] = bundleId;
    out["hardenedRuntime"] = hardenedRuntime;
    if (auditTokenDigest) out["auditTokenDigest"] = *auditTokenDigest;
    return out;
}

std::optional<ClientIdentity> ClientIdentity::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto team = value.find("teamId");
    auto bundle = value.find("bundleId");
    auto hardened = value.find("hardenedRuntime");
    // Checks presence and type only: empty strings pass, and keys not looked up here are ignored.
    if (team == value.end() || !team->is_string() || bundle == value.end() || !bundle->is_string() ||
        hardened == value.end() || !hardened->is_boolean()) {
        return std::nullopt;
    }
    ClientIdentity identity{team->get<std::string>(), bundle->get<std::string>(), hardened->get<bool>(), {}};
    // A null digest counts as absent, but one of another type, such as a number, rejects the whole
    // identity.
    if (auto digest = value.find("auditTokenDigest"); digest != value.end() && !digest->is_null()) {
        if (!digest->is_string()) return std::nullopt;
        identity.auditTokenDigest = digest->get<std::string>();
    }
    return identity;
}

}  // namespace quillmar::policy
