#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/Clock.h"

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
    // A time as the daemon writes one ("2025-04-01 12:00:00", UTC) or as an internet date, with
    // or without fractional seconds; none for anything else.
    static std::optional<platform::Clock::WallTime> parseTime(std::string_view text);
    std::optional<platform::Clock::WallTime> createdTime() const { return parseTime(createdAt); }
    // The entries of an accepted reply in order, each that is an object; nothing when the reply
    // is not accepted or has no "events" list.
    static std::optional<std::vector<EvidenceEvent>> listFromReply(const std::optional<nlohmann::json>& reply);

    friend bool operator==(const EvidenceEvent&, const EvidenceEvent&) = default;
};

}  // namespace quillmar::shared
