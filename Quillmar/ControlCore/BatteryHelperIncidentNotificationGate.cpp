/*
 * Claims an incident under a mutex before its delivery and releases the claim afterwards, checking
 * the stored identifier as well as the in-flight set.
 */
#include "Quillmar/ControlCore/BatteryHelperIncidentNotificationGate.h"

namespace quillmar::controlcore {

BatteryHelperIncidentNotificationGate::BatteryHelperIncidentNotificationGate(platform::DefaultsStore& defaults,
                                                                             std::string key)
    : defaults_(defaults), key_(std::move(key)) {}

bool BatteryHelperIncidentNotificationGate::beginDelivery(const std::string& incidentID) {
    std::lock_guard lock(lock_);
    if (incidentID.empty()) return false;
    // Only the latest announced identifier is kept: after A and then B succeed, A would pass this
    // check again.
    if (defaults_.string(key_) == incidentID) return false;
    if (inFlightIncidentIDs_.contains(incidentID)) return false;
    inFlightIncidentIDs_.insert(incidentID);
    return true;
}

void BatteryHelperIncidentNotificationGate::finishDelivery(const std::string& incidentID, bool succeeded) {
    std::lock_guard lock(lock_);
    // Storing and erasing share one lock, so beginDelivery cannot find the identifier in neither
    // place.
    if (succeeded) defaults_.setString(key_, incidentID);
    inFlightIncidentIDs_.erase(incidentID);
}

void BatteryHelperIncidentNotificationGate::abandonDelivery(const std::string& incidentID) {
    std::lock_guard lock(lock_);
    inFlightIncidentIDs_.erase(incidentID);
}

}  // namespace quillmar::controlcore
