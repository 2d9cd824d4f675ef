#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::policy {

// The code-signing identity of a client asking for a write.
struct ClientIdentity {
    std::string teamId;
    std::string bundleId;
    bool hardenedRuntime = false;
    std::optional<std::string> auditTokenDigest;  // carried, never checked

    // "auditTokenDigest" is left out when absent.
    nlohmann::ordered_json toJson() const;
    static std::optional<ClientIdentity> fromJson(const nlohmann::json& value);

    friend bool operator==(const ClientIdentity&, const ClientIdentity&) = default;
};

}  // namespace quillmar::policy
