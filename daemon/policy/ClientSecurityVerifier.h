#pragma once

#include <set>
#include <string>

#include "daemon/policy/ClientIdentity.h"

namespace quillmar::policy {

// Which signed clients may ask the arbitrator for a write.
struct ClientSecurityVerifier {
    static constexpr const char* kTeamId = "T7KXW3PJ58";
    static const std::set<std::string>& allowedBundleIds();

    // The product's team, an allowed bundle and the hardened runtime, all three.
    static bool isTrusted(const ClientIdentity& identity);
};

}  // namespace quillmar::policy
