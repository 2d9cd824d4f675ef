#pragma once

#include <mutex>
#include <set>
#include <string>

#include "platform/core/DefaultsStore.h"

namespace quillmar::controlcore {

// Lets a battery-helper failure incident be announced at most once, also across restarts:
// the last announced incident is kept in the defaults, and one being delivered is held so
// a second report of it waits for the outcome. Thread-safe: deliveries finish on the
// notification centre's thread.
class BatteryHelperIncidentNotificationGate {
public:
    static constexpr const char* defaultKey = "batteryHelperFailureLastNotifiedIncidentID";

    explicit BatteryHelperIncidentNotificationGate(platform::DefaultsStore& defaults, std::string key = defaultKey);

    // True when the incident is new: it is then in flight until finishDelivery or
    // abandonDelivery. An empty identifier, the announced one or one in flight gives false.
    bool beginDelivery(const std::string& incidentID);
    // Remembers the incident as announced when `succeeded`; either way it is no longer in flight.
    void finishDelivery(const std::string& incidentID, bool succeeded);
    // Drops the incident from the in-flight set without announcing it, so a later report of
    // it tries again.
    void abandonDelivery(const std::string& incidentID);

    const std::string& key() const { return key_; }

private:
    platform::DefaultsStore& defaults_;
    const std::string key_;
    std::mutex lock_;
    std::set<std::string> inFlightIncidentIDs_;
};

}  // namespace quillmar::controlcore
