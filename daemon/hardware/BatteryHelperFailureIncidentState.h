#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillmar::hardware {

// The open battery-helper failure, kept across daemon restarts so the user hears of it once.
struct BatteryHelperFailureIncidentState {
    struct ActiveIncident {
        std::string id;  // stays the same for the whole incident
        std::string code;
        std::string summary;
        bool alertQueued = false;

        friend bool operator==(const ActiveIncident&, const ActiveIncident&) = default;
    };

    std::optional<ActiveIncident> active;

    // {"id", "code", "summary", "alert_queued"}; absent without an active incident.
    std::optional<nlohmann::json> persistencePayload() const;
    // Rebuilds the incident from a stored dictionary; a malformed one leaves the state as it is.
    void restore(const nlohmann::json& dictionary);
};

}  // namespace quillmar::hardware
