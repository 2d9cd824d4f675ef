#include "Quillmar/ControlCore/DaemonAvailabilityCheck.h"

#include <utility>

namespace quillmar::controlcore {

DaemonAvailabilityCheck::DaemonAvailabilityCheck(Collaborators collaborators, Targets targets)
    : c_(collaborators), t_(targets) {}

void DaemonAvailabilityCheck::checkDaemonAvailability() {
    auto& daemon = c_.daemon;
    auto& main = c_.mainQueue;
    c_.daemonQueue.async([weak = anchor_.weak(), &daemon, &main] {
        auto status = daemon.getStatus();
        main.async([weak, status = std::move(status)] {
            Anchor::with(weak, [&](DaemonAvailabilityCheck& self) { self.applyDaemonAvailability(status); });
        });
    });
}

void DaemonAvailabilityCheck::applyDaemonAvailability(const std::optional<DaemonStatus>& status) {
    using Change = DaemonConnectionState::Change;
    switch (t_.connection.recordStatus(status, c_.mainQueue.clock().now())) {
        case Change::becameUnavailable:
            daemonWentAway();
            return;
        case Change::becameAvailable:
            daemonAppeared();
            return;
        case Change::stillAvailable:
            nudgeMissingHardwareProfile();
            return;
        case Change::stillUnavailable:
            return;
    }
}

void DaemonAvailabilityCheck::daemonWentAway() {
    t_.canonicalSettings.clearCanonicalSettingsOnDaemonLoss();
    t_.applier.forgetConfirmedBatteryConfiguration();
    c_.capabilities.clear();
    c_.console.print(
        "Quillmar: quillmar-node daemon is not available. Install/start it with quillmar-node/install.sh.");
}

void DaemonAvailabilityCheck::daemonAppeared() {
    // A daemon that (re)appeared knows nothing of what this app sent before.
    t_.sleepRuntime.forgetDaemonBookkeeping();
    c_.console.print("Quillmar: quillmar-node daemon is available.");
    c_.capabilities.refresh();
}

// A daemon that stays reachable without a usable hardware profile is asked again.
void DaemonAvailabilityCheck::nudgeMissingHardwareProfile() {
    auto& capabilities = c_.capabilities;
    if (capabilities.isLoaded && !capabilities.profile.value().isPlaceholder()) return;
    if (capabilities.isLoaded)
        capabilities.probeAfterExhaustion();
    else if (capabilities.refreshGeneration() == 0)
        capabilities.refresh();
}

}  // namespace quillmar::controlcore
