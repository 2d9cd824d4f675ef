#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::shared {

// One entry of the daemon's evidence log, from "get_evidence_events", as the dashboard reads
// it: each text leniently (see LenientReplyFields), empty when missing.
struct EvidenceEvent {
    std::string policyID;  // "policy_id"
    std::string action;
    std::string summary;
    std::string trigger;
    std::string resultState;  // "result_state"
    std::string createdAt;    // "created_at", as the daemon wrote it
    // The entry's JSON payload text, when the entry carries one as a string.
    std::optional<std::string> payload;

    static EvidenceEvent fromObject(const nlohmann::json& object);
    // The entries of an accepted reply in order, each that is an object; nothing when the reply
    // is not accepted or has no "events" list.
    static std::optional<std::vector<EvidenceEvent>> listFromReply(const std::optional<nlohmann::json>& reply);

    friend bool operator==(const EvidenceEvent&, const EvidenceEvent&) = default;
};

}  // namespace quillmar::shared
