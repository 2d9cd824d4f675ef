#include "Quillmar/ControlCore/AppHeartbeat.h"

#include <chrono>

#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::controlcore {
namespace {

// The daemon's lease expects a beat every 5 seconds.
constexpr auto kHeartbeatInterval = std::chrono::seconds(5);

}  // namespace

AppHeartbeat::AppHeartbeat(Collaborators collaborators, Targets targets) : c_(collaborators), t_(targets) {}

AppHeartbeat::~AppHeartbeat() {
    stop();
}

void AppHeartbeat::startAppHeartbeat() {
    heartbeatTimer_ = std::make_unique<platform::RepeatingTimer>(
        c_.heartbeatQueue, std::chrono::duration_cast<platform::Clock::Duration>(kHeartbeatInterval),
        [weak = anchor_.weak()] { Anchor::with(weak, [](AppHeartbeat& self) { self.heartbeatTick(); }); });
    heartbeatTimer_->start(platform::Clock::Duration::zero());
}

void AppHeartbeat::stop() {
    heartbeatTimer_.reset();
}

// Runs on the heartbeat queue: only the lifecycle, the beat count, the gate and the daemon
// client are touched here; everything else is handed to the main queue.
void AppHeartbeat::heartbeatTick() {
    if (t_.lifecycle.isShuttingDown()) return;
    if (auto reply = c_.daemon.sendAppHeartbeatResponse()) reportBatteryHelperFailureIfNeeded(*reply);
    if (!t_.connection.countHeartbeat()) return;
    // The read-back waits on the command lane, which a slow command can hold for seconds; it
    // runs on the recorder's own queue so the next beat is never late for it.
    c_.evidenceRecorder.captureInBackground();
    c_.mainQueue.async(
        [weak = anchor_.weak()] { Anchor::with(weak, [](AppHeartbeat& self) { self.slowCycleOnMain(); }); });
}

void AppHeartbeat::slowCycleOnMain() {
    if (!t_.connection.daemonAvailable) return;
    if (c_.capabilities.profile.value().isPlaceholder()) {
        c_.capabilities.probeAfterExhaustion();
        return;
    }
    if (!t_.canonicalSettings.daemonCanonicalSettingsReady())
        t_.canonicalSettings.probeDaemonCanonicalSettingsAfterExhaustion("heartbeat-probe");
}

void AppHeartbeat::reportBatteryHelperFailureIfNeeded(const nlohmann::json& reply) {
    if (!shared::ReplyFields::text(reply, "battery_helper_error_code")) return;
    const auto incident = shared::ReplyFields::text(reply, "battery_helper_failure_incident_id");
    if (!incident || incident->empty()) return;
    auto gate = t_.battery.batteryHelperIncidentNotificationGate();
    if (!gate->beginDelivery(*incident)) return;
    c_.mainQueue.async([weak = anchor_.weak(), gate, incidentID = *incident] {
        if (auto self = weak.lock()) {
            (*self)->announceBatteryHelperFailure(gate, incidentID);
            return;
        }
        gate->abandonDelivery(incidentID);
    });
}

void AppHeartbeat::announceBatteryHelperFailure(const std::shared_ptr<BatteryHelperIncidentNotificationGate>& gate,
                                                const std::string& incidentID) {
    const std::string language = t_.preferences.selectedLanguage;
    c_.notifier.sendNotification(c_.localizer.tr("power.battery_helper_failure.title", language),
                                 c_.localizer.tr("power.battery_helper_failure.body", language), gate, incidentID);
}

}  // namespace quillmar::controlcore
