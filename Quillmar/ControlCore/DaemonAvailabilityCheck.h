#pragma once

#include <optional>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/CanonicalSettingsSync.h"
#include "Quillmar/ControlCore/ConfigurationApplier.h"
#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/ControlCore/DaemonConnectionState.h"
#include "Quillmar/ControlCore/DaemonStatus.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/SleepRuntime.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::controlcore {

// Asks the daemon whether it is there ("get_status"), publishes the answer, and reacts to the
// daemon appearing or going away: what the app knew of it is dropped or fetched afresh. Main
// queue; the exchange runs on the daemon queue.
class DaemonAvailabilityCheck {
public:
    struct Collaborators {
        platform::DispatchQueue& mainQueue;    // its clock dates each check
        platform::DispatchQueue& daemonQueue;  // the exchange
        DaemonClient& daemon;
        HardwareCapabilityStore& capabilities;
        const AppConsole& console;
    };

    // Who forgets or refetches what the daemon was told or said.
    struct Targets {
        DaemonConnectionState& connection;
        CanonicalSettingsSync& canonicalSettings;
        ConfigurationApplier& applier;
        SleepRuntime& sleepRuntime;
    };

    DaemonAvailabilityCheck(Collaborators collaborators, Targets targets);

    DaemonAvailabilityCheck(const DaemonAvailabilityCheck&) = delete;
    DaemonAvailabilityCheck& operator=(const DaemonAvailabilityCheck&) = delete;

    // Returns at once; the result lands on the main queue.
    void checkDaemonAvailability();

private:
    using Anchor = base::WeakAnchor<DaemonAvailabilityCheck>;

    void applyDaemonAvailability(const std::optional<DaemonStatus>& status);
    void daemonWentAway();
    void daemonAppeared();
    void nudgeMissingHardwareProfile();

    Collaborators c_;
    Targets t_;

    Anchor anchor_{this};  // last: queued blocks stop reaching this once it goes
};

}  // namespace quillmar::controlcore
