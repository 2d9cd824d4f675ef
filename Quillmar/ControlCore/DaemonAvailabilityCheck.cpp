#include "Quillmar/ControlCore/DaemonAvailabilityCheck.h"

#include <utility>

namespace quillmar::controlcore {

DaemonAvailabilityCheck::DaemonAvailabilityCheck(Collaborators collaborators, Targets targets)
    : c_(collaborators), t_(targets) {
    if (!c_.notices) return;
    // The client posts both on the main queue, where this check lives.
    observers_.push_back(
        c_.notices->addObserver(std::string(DaemonClient::daemonConnectionDidFail), [this] { daemonUnreachable(); }));
    observers_.push_back(
        c_.notices->addObserver(std::string(DaemonClient::daemonConnectionDidAnswer), [this] { daemonAnswered(); }));
}

DaemonAvailabilityCheck::~DaemonAvailabilityCheck() {
    for (const auto token : observers_) c_.notices->removeObserver(token);
}

void DaemonAvailabilityCheck::daemonUnreachable() {
    if (!t_.connection.daemonAvailable.value() && t_.connection.runtimeLastCheckedAt.value()) return;
    // One connection refused may be a moment's trouble: a check of its own confirms it before
    // the app forgets what the daemon told it. Failures meanwhile add no further checks.
    if (confirmingOutage_) return;
    confirmingOutage_ = true;
    checkDaemonAvailability();
}

void DaemonAvailabilityCheck::daemonAnswered() {
    if (!t_.connection.daemonAvailable.value()) checkDaemonAvailability();
}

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
    confirmingOutage_ = false;
    // The daemon's last answer of any kind, not only the last check, dates what the app shows.
    if (const auto answered = c_.daemon.lastAnsweredAt()) t_.connection.noteAnsweredAt(*answered);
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
