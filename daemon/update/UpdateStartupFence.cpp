/*
 * Turns the update marker and its status record into two answers: whether hardware changes are
 * fenced, and whether the daemon may start normally. Both look at the marker first and the record
 * second, and a marker that exists but cannot be read gives the cautious answer.
 */
#include "daemon/update/UpdateStartupFence.h"

#include <string>

namespace quillmar::update {
namespace {

using State = UpdateInstallationStatusStore::State;
using MarkerRead = UpdateTransactionReader::MarkerRead;

}  // namespace

UpdateStartupFence::UpdateStartupFence(const UpdateTransactionReader& transactions, const UpdateProcessProbes& probes)
    : transactions_(transactions), probes_(probes) {}

bool UpdateStartupFence::mutationFenceIsActive() const {
    auto marker = transactions_.lookAtMarker();
    if (marker.kind == MarkerRead::none) return false;
    if (marker.kind == MarkerRead::unreadable) return true;
    auto record = transactions_.currentRecord(*marker.snapshot);
    // An open transaction with no record is in an unknown state, so the fence stays up.
    if (!record) return true;
    return record->state != State::completed && record->state != State::rolledBack;
}

bool UpdateStartupFence::daemonMayStartNormally() const {
    auto marker = transactions_.lookAtMarker();
    if (marker.kind == MarkerRead::none) return true;
    if (marker.kind == MarkerRead::unreadable) return false;
    const auto& snapshot = *marker.snapshot;
    if (auto record = transactions_.currentRecord(snapshot)) {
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
    // Read afresh, as the record may have changed since the switch above. While the state is
    // preparing, a start is allowed only as long as the owning process is found running.
    auto again = transactions_.currentRecord(snapshot);
    return again && again->state == State::preparing &&
           probes_.rootProcessIsActive(static_cast<pid_t>(snapshot.ownerPID));
}

std::optional<int> UpdateStartupFence::normalStartupRefusal(std::FILE* errorOutput) const {
    if (daemonMayStartNormally()) return std::nullopt;
    if (errorOutput) {
        // The string_view is copied to get the terminator that %s needs.
        std::fprintf(errorOutput, "%s\n", std::string(kStartupRefusalMessage).c_str());
        std::fflush(errorOutput);
    }
    return kStartupRefusalExitStatus;
}

}  // namespace quillmar::update
