#pragma once

#include <optional>
#include <vector>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/AppNotificationCenter.h"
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
        // Where the client says that an exchange found no daemon, or was answered again; none:
        // only the checks tell.
        AppNotificationCenter* notices = nullptr;
    };

    // Who forgets or refetches what the daemon was told or said.
    struct Targets {
        DaemonConnectionState& connection;
        CanonicalSettingsSync& canonicalSettings;
        ConfigurationApplier& applier;
        SleepRuntime& sleepRuntime;
    };

    DaemonAvailabilityCheck(Collaborators collaborators, Targets targets);
    ~DaemonAvailabilityCheck();

    DaemonAvailabilityCheck(const DaemonAvailabilityCheck&) = delete;
    DaemonAvailabilityCheck& operator=(const DaemonAvailabilityCheck&) = delete;

    // Returns at once; the result lands on the main queue.
    void checkDaemonAvailability();
    // An exchange found no daemon: a check confirms it (one at a time).
    void daemonUnreachable();
    // An exchange was answered after one that found none: a check confirms it is back.
    void daemonAnswered();

private:
    using Anchor = base::WeakAnchor<DaemonAvailabilityCheck>;

    void applyDaemonAvailability(const std::optional<DaemonStatus>& status);
    void daemonWentAway();
    void daemonAppeared();
    void nudgeMissingHardwareProfile();

    Collaborators c_;
    Targets t_;
    std::vector<AppNotificationCenter::Token> observers_;
    bool confirmingOutage_ = false;  // a check asked for by a failed exchange is on its way

    Anchor anchor_{this};  // last: queued blocks stop reaching this once it goes
};

}  // namespace quillmar::controlcore
