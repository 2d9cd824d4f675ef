// The daemon's availability, the app-lease heartbeat and the permission status.
#include <chrono>
#include <cmath>

#include "Quillmar/ControlCore/ReplyFields.h"
#include "Quillmar/ControlCore/ThermalManager.h"

namespace quillmar::controlcore {
namespace {

// The daemon's lease expects a beat every 5 seconds.
constexpr auto kHeartbeatInterval = std::chrono::seconds(5);
// Every twelfth beat (about once a minute) records the policy read-back and re-probes what is
// still missing.
constexpr int kSlowCycleBeats = 12;

}  // namespace

std::string ThermalManager::daemonStatusTextFor(const std::optional<DaemonStatus>& status) {
    if (!status) return "quillmar-node is not reachable";
    const double cpu = status->cpu_temp.value_or(0);
    const long long wholeCPU = std::isfinite(cpu) && std::abs(cpu) < 9.0e18 ? static_cast<long long>(cpu) : 0;
    const std::string battery =
        status->battery_percent ? std::to_string(*status->battery_percent) + "%" : std::string("N/A");
    return "CPU " + std::to_string(wholeCPU) + "°C · Fan " + std::to_string(status->fan0.value_or(0)) + "/" +
           std::to_string(status->fan1.value_or(0)) + " RPM · Battery " + battery;
}

void ThermalManager::checkDaemonAvailability() {
    auto& daemon = env_.daemon;
    auto& main = env_.mainQueue;
    env_.daemonQueue.async([weak = weak(), &daemon, &main] {
        auto status = daemon.getStatus();
        main.async([weak, status = std::move(status)] {
            withManager(weak, [&](ThermalManager& self) { self.applyDaemonAvailability(status); });
        });
    });
}

void ThermalManager::applyDaemonAvailability(const std::optional<DaemonStatus>& status) {
    // A reply of any kind counts: a daemon that answers with an error is still there.
    const bool available = status.has_value();
    daemonAvailable.set(available);
    runtimeLastCheckedAt.set(now());
    daemonStatusText.set(daemonStatusTextFor(status));

    auto& capabilities = env_.capabilities;
    if (lastDaemonConnectionState_ != available) {
        lastDaemonConnectionState_ = available;
        if (!available) {
            clearCanonicalSettingsOnDaemonLoss();
            lastBatteryConfigSignature_.reset();
            capabilities.clear();
            print("Quillmar: quillmar-node daemon is not available. Install/start it with quillmar-node/install.sh.");
        } else {
            // A daemon that (re)appeared knows nothing of what this app sent before.
            resetSleepDaemonBookkeeping();
            print("Quillmar: quillmar-node daemon is available.");
            capabilities.refresh();
        }
        return;
    }
    if (!available) return;
    if (capabilities.isLoaded && !capabilities.profile.value().isPlaceholder()) return;
    if (capabilities.isLoaded)
        capabilities.probeAfterExhaustion();
    else if (capabilities.refreshGeneration() == 0)
        capabilities.refresh();
}

void ThermalManager::resetSleepDaemonBookkeeping() {
    ++sleep_.generation;
    sleep_.inFlightSignature.reset();
    sleep_.lastSignature.reset();
    sleep_.retrySignature.reset();
    sleep_.retryAttempt = 0;
    sleep_.retryNotBefore.reset();
}

void ThermalManager::startAppHeartbeat() {
    heartbeatTimer_ = std::make_unique<platform::RepeatingTimer>(
        env_.heartbeatQueue, std::chrono::duration_cast<Duration>(kHeartbeatInterval),
        [weak = weak()] { withManager(weak, [](ThermalManager& self) { self.heartbeatTick(); }); });
    heartbeatTimer_->start(Duration::zero());
}

// Runs on the heartbeat queue: only the atomics, the gate and the daemon client are touched
// here; everything else is handed to the main queue.
void ThermalManager::heartbeatTick() {
    if (isRuntimeShuttingDown_) return;
    if (auto reply = env_.daemon.sendAppHeartbeatResponse()) reportBatteryHelperFailureIfNeeded(*reply);
    if (++heartbeatTickCount_ < kSlowCycleBeats) return;
    heartbeatTickCount_ = 0;
    // The read-back waits on the command lane, which a slow command can hold for seconds; it
    // runs on the recorder's own queue so the next beat is never late for it.
    env_.evidenceRecorder.captureInBackground();
    env_.mainQueue.async([weak = weak()] {
        withManager(weak, [](ThermalManager& self) {
            if (!self.daemonAvailable) return;
            if (self.env_.capabilities.profile.value().isPlaceholder()) {
                self.env_.capabilities.probeAfterExhaustion();
                return;
            }
            if (!self.daemonCanonicalSettingsReady_)
                self.probeDaemonCanonicalSettingsAfterExhaustion("heartbeat-probe");
        });
    });
}

void ThermalManager::reportBatteryHelperFailureIfNeeded(const nlohmann::json& reply) {
    if (!ReplyFields::text(reply, "battery_helper_error_code")) return;
    const auto incident = ReplyFields::text(reply, "battery_helper_failure_incident_id");
    if (!incident || incident->empty()) return;
    auto gate = batteryHelperIncidentNotificationGate_;
    if (!gate->beginDelivery(*incident)) return;
    env_.mainQueue.async([weak = weak(), gate, incidentID = *incident] {
        auto self = weak.lock();
        if (!self) {
            gate->abandonDelivery(incidentID);
            return;
        }
        ThermalManager& manager = **self;
        const std::string language = manager.selectedLanguage;
        manager.sendNotification(manager.env_.translate("power.battery_helper_failure.title", language),
                                 manager.env_.translate("power.battery_helper_failure.body", language), gate,
                                 incidentID);
    });
}

void ThermalManager::refreshAutomationStatus() {
    if (!(env_.accessibilityTrusted && env_.accessibilityTrusted())) {
        automationAuthorized.set(false);
        automationStatusText.set("Accessibility required first");
        return;
    }
    automationStatusText.set("Checking System Events...");
    env_.keepAwake.checkSystemEventsAutomationPermission([weak = weak()](bool granted) {
        withManager(weak, [&](ThermalManager& self) {
            self.automationAuthorized.set(granted);
            self.automationStatusText.set(granted ? "System Events automation is allowed"
                                                  : "System Events automation is not allowed yet");
            if (!granted) return;
            self.automationPermissionRequested.set(true);
            self.env_.defaults.setBoolean("automationPermissionRequested", true);
        });
    });
}

void ThermalManager::openAccessibilitySettings() {
    openSystemSettingsPane("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
    // The user grants trust in the settings window at their own pace; look again a few times.
    for (int seconds : {1, 3, 6}) {
        env_.mainQueue.asyncAfter(std::chrono::seconds(seconds), [weak = weak()] {
            withManager(weak, [](ThermalManager& self) {
                self.accessibilityTrusted.set(self.env_.accessibilityTrusted ? self.env_.accessibilityTrusted()
                                                                             : false);
                self.refreshAutomationStatus();
                self.checkDaemonAvailability();
            });
        });
    }
}

}  // namespace quillmar::controlcore
