/*
 * Answers which transaction is open and what its status record says, turning read errors into
 * plain values. A caller first gets the marker's snapshot from lookAtMarker, then passes it to
 * currentRecord, which uses its transaction id to pick out the matching record. Nothing is cached,
 * so each call reads the stored state anew.
 */
#include "daemon/update/UpdateTransactionReader.h"

#include <exception>
#include <mutex>
#include <utility>

#include "daemon/update/UpdateFiles.h"

namespace quillmar::update {

UpdateTransactionReader::UpdateTransactionReader(const UpdateEnvironment& environment,
                                                 UpdateInstallationGate& installationGate,
                                                 UpdateInstallationStatusStore& installationStatus)
    : environment_(environment), installationGate_(installationGate), installationStatus_(installationStatus) {}

UpdateTransactionReader::Marker UpdateTransactionReader::lookAtMarker() const {
    {
        std::lock_guard guard(installationGate_.lock());
        if (!UpdateFiles::exists(installationGate_.markerURL())) return {};
    }
    std::lock_guard guard(installationGate_.lock());
    try {
        auto snapshot = installationGate_.readMarkerLocked();
        // The marker was there a moment ago, so a read without a snapshot counts as unreadable
        // rather than as no open transaction.
        if (!snapshot) return {MarkerRead::unreadable, std::nullopt};
        return {MarkerRead::readable, std::move(snapshot)};
    } catch (const std::exception& error) {
        environment_.logFailure("cannot read the update transaction marker", error.what());
        return {MarkerRead::unreadable, std::nullopt};
    }
}

std::optional<UpdateInstallationStatusStore::Record> UpdateTransactionReader::currentRecord(
    const UpdateInstallationGate::Snapshot& snapshot) const {
    try {
        auto record = installationStatus_.read();
        // A record left by another transaction counts as absent, so its state is never taken for
        // this one's.
        if (record && record->transactionID == snapshot.transactionID) return record;
    } catch (const std::exception& error) {
        environment_.logFailure("cannot read the update status record", error.what());
    }
    return std::nullopt;
}

}  // namespace quillmar::update
