#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/update/UpdateInstallationGate.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::update {

// The one durable record of where the current (or last) update transaction stands,
// "UpdateStatus/status.json" ("quillmar_update_installation_state.v1"). The app reads the file
// itself when the daemon does not answer, so every write is whole, durable and root-owned;
// a failed write leaves the previous record as it was. The store judges no state change.
class UpdateInstallationStatusStore {
public:
    static constexpr std::string_view kSchemaVersion = "quillmar_update_installation_state.v1";

    enum class State {
        preparing,
        installing,
        postinstallBootstrapAuthorized,
        postinstallVerified,
        appRelaunchAcknowledged,
        rollbackPendingHealth,
        rollbackHealthRetrying,
        rollbackHealthResuming,
        completed,
        rolledBack,
        recoveryFailed,
        manualRecoveryRequired,
        launchFailed,
    };
    static std::string_view rawValue(State state);
    static std::optional<State> stateFromRawValue(std::string_view raw);

    struct Record {
        std::string schemaVersion{kSchemaVersion};
        shared::Uuid transactionID;
        State state = State::preparing;
        std::string expectedVersion;
        std::string expectedBundleVersion;
        std::string startedAtUTC;
        std::string updatedAtUTC;

        bool operator==(const Record&) const = default;

        // "status" "ok" and the file's seven keys.
        nlohmann::json toDictionary() const;
        std::string encoded() const;  // compact JSON, as stored
        // Absent when a key is missing or of the wrong type, or the state is unknown.
        static std::optional<Record> decode(std::string_view bytes);
    };

    UpdateInstallationStatusStore(std::filesystem::path statusURL, std::optional<uid_t> requiredOwnerUID,
                                  std::optional<gid_t> sharedReadGroupGID);

    const std::filesystem::path& statusURL() const { return statusURL_; }

    void write(State state, const UpdateInstallationGate::Snapshot& transaction, const std::string& updatedAtUTC);
    // Throws the file error "readCorruptFile" when there is no readable record to change.
    void transitionExistingRecord(State state, const std::string& updatedAtUTC);
    // Moves the record of `transactionID` from `from` to `to`, deciding on the record as it is
    // read for the write; false, with nothing written, when the stored record is another
    // transaction's or in another state.
    bool transitionRecord(const shared::Uuid& transactionID, State from, State to, const std::string& updatedAtUTC);
    // The reply of "get_update_installation_state".
    nlohmann::json response(const std::optional<UpdateInstallationGate::Snapshot>& activeTransaction);
    // The stored record, or nothing when the file is missing, unreadable or does not decode.
    std::optional<Record> read();

private:
    std::optional<Record> readUnlocked() const;
    void persistUnlocked(const Record& record);
    static void syncDirectory(const std::filesystem::path& directory);

    std::mutex lock_;
    std::filesystem::path statusURL_;
    std::optional<uid_t> requiredOwnerUID_;
    std::optional<gid_t> sharedReadGroupGID_;
};

}  // namespace quillmar::update
