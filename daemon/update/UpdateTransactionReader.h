#pragma once

#include <optional>

#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdateInstallationGate.h"
#include "daemon/update/UpdateInstallationStatusStore.h"

namespace quillmar::update {

// The open transaction as the start-up fence and recovery look at it: the marker, and the
// status record that belongs to it. Nothing here throws; a read that fails is logged and
// counts as unreadable (the marker) or absent (the record).
class UpdateTransactionReader {
public:
    enum class MarkerRead { none, unreadable, readable };
    struct Marker {
        MarkerRead kind = MarkerRead::none;
        std::optional<UpdateInstallationGate::Snapshot> snapshot;  // when readable
    };

    UpdateTransactionReader(const UpdateEnvironment& environment, UpdateInstallationGate& installationGate,
                            UpdateInstallationStatusStore& installationStatus);

    // The existence test and the read take the gate's lock one after the other, never
    // together with the status store's lock.
    Marker lookAtMarker() const;
    // The stored record, when it is the transaction's.
    std::optional<UpdateInstallationStatusStore::Record> currentRecord(
        const UpdateInstallationGate::Snapshot& snapshot) const;

private:
    const UpdateEnvironment& environment_;
    UpdateInstallationGate& installationGate_;
    UpdateInstallationStatusStore& installationStatus_;
};

}  // namespace quillmar::update
