#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/policy/ClientIdentity.h"
#include "daemon/policy/FanTarget.h"
#include "daemon/policy/FeatureRank.h"
#include "daemon/policy/ResourceDomain.h"

namespace quillmar::policy {

// One feature's claim on a resource, as the arbitrator commits it.
struct FeatureRequest {
    std::string featureId;  // also the policy id of every event the request causes
    FeatureRank rank = FeatureRank::autoProfile;
    ResourceDomain domain = ResourceDomain::smcFan;
    std::string trigger;
    std::string summary;  // of the success or partial event
    nlohmann::json inputSnapshot = nlohmann::json::object();
    std::vector<FanTarget> fanTargets;             // in write order
    std::optional<ClientIdentity> clientIdentity;  // absent for the daemon's own policies
};

}  // namespace quillmar::policy
