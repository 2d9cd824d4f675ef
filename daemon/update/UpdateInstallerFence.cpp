/*
 * Decides from the transaction marker and the status record whether hardware changes are blocked
 * and whether the daemon may start. Both questions look at the marker first: no marker means no
 * transaction, and an unreadable one counts as a transaction in progress. Only then is the record
 * consulted, and only if it carries the marker's transaction ID. The age helpers at the end
 * measure how long a transaction or its status has stood.
 */
#include <chrono>
#include <limits>

#include "daemon/update/UpdateFiles.h"
#include "daemon/update/UpdateInstaller.h"
#include "platform/core/InternetDate.h"

namespace quillmar::update {
namespace {

using State = UpdateInstallationStatusStore::State;

// Kept apart from a plain optional because `none` opens the fence while `unreadable` closes it.
enum class MarkerRead { none, unreadable, readable };

struct MarkerLook {
    MarkerRead kind = MarkerRead::none;
    std::optional<UpdateInstallationGate::Snapshot> snapshot;
};

// The existence test and the read take the gate's lock one after the other, never together
// with the status store's lock.
MarkerLook lookAtMarker(UpdateInstallationGate& gate) {
    {
        std::lock_guard guard(gate.lock());
        if (!UpdateFiles::exists(gate.markerURL())) return {};
    }
    std::lock_guard guard(gate.lock());
    try {
        auto snapshot = gate.readMarkerLocked();
        // The marker was there a moment ago, so a read that now finds nothing counts as unreadable
        // and not as absent.
        if (!snapshot) return {MarkerRead::unreadable, std::nullopt};
        return {MarkerRead::readable, std::move(snapshot)};
    } catch (const std::exception&) {
        return {MarkerRead::unreadable, std::nullopt};
    }
}

// A record left by another transaction says nothing about this one, so it is treated like a
// missing or unreadable record.
std::optional<UpdateInstallationStatusStore::Record> currentRecord(UpdateInstallationStatusStore& store,
                                                                   const UpdateInstallationGate::Snapshot& snapshot) {
    try {
        auto record = store.read();
        if (record && record->transactionID == snapshot.transactionID) return record;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

double ageSince(std::string_view stamp, platform::Clock::WallTime now) {
    auto instant = platform::InternetDate::parse(stamp);
    // A stamp that cannot be read must not keep a transaction young for ever.
    if (!instant) return std::numeric_limits<double>::max();
    const double age = std::chrono::duration<double>(now - *instant).count();
    // A stamp ahead of the clock, say by 5 seconds, gives -5 and is answered as 0.
    return age < 0 ? 0 : age;
}

}  // namespace

bool UpdateInstaller::mutationFenceIsActive() {
    MarkerLook marker = lookAtMarker(installationGate_);
    if (marker.kind == MarkerRead::none) return false;
    if (marker.kind == MarkerRead::unreadable) return true;
    auto record = currentRecord(installationStatus_, *marker.snapshot);
    // A marker without a matching record keeps the fence up; only a record that says completed or
    // rolled back lowers it while the marker remains.
    if (!record) return true;
    return record->state != State::completed && record->state != State::rolledBack;
}

bool UpdateInstaller::daemonMayStartNormally() {
    MarkerLook marker = lookAtMarker(installationGate_);
    if (marker.kind == MarkerRead::none) return true;
    if (marker.kind == MarkerRead::unreadable) return false;
    const auto& snapshot = *marker.snapshot;
    if (auto record = currentRecord(installationStatus_, snapshot)) {
        switch (record->state) {
            // The new or restored daemon is started on purpose here: its health is being probed.
            case State::postinstallBootstrapAuthorized:
            case State::rollbackPendingHealth:
            case State::rollbackHealthRetrying:
            case State::rollbackHealthResuming:
                return true;
            default:
                break;
        }
    }
    // The record is read afresh, so a state that changed since the first look counts. Preparing
    // allows a start only while the process named in the marker is still active; once that owner
    // is gone, the start is refused.
    auto again = currentRecord(installationStatus_, snapshot);
    return again && again->state == State::preparing && rootProcessIsActive(static_cast<pid_t>(snapshot.ownerPID));
}

std::optional<int> UpdateInstaller::normalStartupRefusal(std::FILE* errorOutput) {
    if (daemonMayStartNormally()) return std::nullopt;
    // A null stream only drops the message; the exit status is answered either way.
    if (errorOutput) {
        std::fprintf(errorOutput, "%s\n", std::string(kStartupRefusalMessage).c_str());
        std::fflush(errorOutput);
    }
    return kStartupRefusalExitStatus;
}

double UpdateInstaller::transactionAgeSeconds(const UpdateInstallationGate::Snapshot& snapshot) const {
    return ageSince(snapshot.startedAtUTC, environment_.clock->now());
}

double UpdateInstaller::statusAgeSeconds(const UpdateInstallationStatusStore::Record& record) const {
    return ageSince(record.updatedAtUTC, environment_.clock->now());
}

}  // namespace quillmar::update
