#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/BatteryCareState.h"
#include "Quillmar/ControlCore/CanonicalSettingsSync.h"
#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/ControlCore/DaemonConnectionState.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/OnlyPowerPolicyEvidenceRecorder.h"
#include "Quillmar/ControlCore/PreferencesState.h"
#include "Quillmar/ControlCore/RuntimeLifecycle.h"
#include "Quillmar/ControlCore/UserNotificationSender.h"
#include "Quillmar/L10n/Localizer.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RepeatingTimer.h"

namespace quillmar::controlcore {

// Holds the daemon's app lease with a beat every 5 seconds, announces each battery-helper
// failure the daemon reports once, and on every twelfth beat records the power-policy
// read-back and probes again for what is still missing. Beats run on the heartbeat queue,
// where nothing else runs, so they are never late behind other work.
class AppHeartbeat {
public:
    struct Collaborators {
        platform::DispatchQueue& heartbeatQueue;
        platform::DispatchQueue& mainQueue;
        DaemonClient& daemon;
        HardwareCapabilityStore& capabilities;
        OnlyPowerPolicyEvidenceRecorder& evidenceRecorder;
        UserNotificationSender& notifier;
        const l10n::Localizer& localizer;
    };

    // What a beat reads and whom its slow cycle asks.
    struct Targets {
        DaemonConnectionState& connection;
        CanonicalSettingsSync& canonicalSettings;
        const BatteryCareState& battery;
        const PreferencesState& preferences;
        const RuntimeLifecycle& lifecycle;
    };

    AppHeartbeat(Collaborators collaborators, Targets targets);
    ~AppHeartbeat();

    AppHeartbeat(const AppHeartbeat&) = delete;
    AppHeartbeat& operator=(const AppHeartbeat&) = delete;

    // The first beat goes at once.
    void startAppHeartbeat();
    // For good: no beat runs after it returns.
    void stop();

private:
    using Anchor = base::WeakAnchor<AppHeartbeat>;

    void heartbeatTick();
    void slowCycleOnMain();
    void reportBatteryHelperFailureIfNeeded(const nlohmann::json& reply);
    void announceBatteryHelperFailure(const std::shared_ptr<BatteryHelperIncidentNotificationGate>& gate,
                                      const std::string& incidentID);

    Collaborators c_;
    Targets t_;
    std::unique_ptr<platform::RepeatingTimer> heartbeatTimer_;

    Anchor anchor_{this};  // last: queued blocks stop reaching this once it goes
};

}  // namespace quillmar::controlcore
