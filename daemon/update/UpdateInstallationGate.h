#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shared/Uuid/Uuid.h"

namespace quillmar::update {

// At most one update transaction across every process of the daemon program: its marker
// "active.json" is published by a hard link that fails while another marker exists, and its
// runner is reserved and claimed once each by files created exclusively. Every file and
// folder change is flushed before it is reported.
class UpdateInstallationGate {
public:
    // The marker's content (an XML property list despite the file's name).
    struct Snapshot {
        shared::Uuid transactionID;
        std::string stagedPackagePath;
        std::string expectedVersion;
        std::string expectedBundleVersion;
        std::string expectedDaemonSHA256;
        std::string source;  // "app" or "manual"
        std::int32_t ownerPID = 0;
        std::string startedAtUTC;

        bool operator==(const Snapshot&) const = default;

        std::optional<std::string> propertyList() const;
        // Absent unless all eight keys are present with their types.
        static std::optional<Snapshot> decode(std::string_view bytes);
    };

    UpdateInstallationGate(std::filesystem::path markerURL, std::optional<uid_t> requiredOwnerUID, pid_t processID);

    const std::filesystem::path& markerURL() const { return markerURL_; }

    // Serialises the gate's work in this process; callers that publish and read back the
    // marker as one step hold it and use the *Locked operations.
    std::mutex& lock() { return lock_; }

    // Creates or repairs the marker folder (mode 0700) and checks that it is safe.
    void prepareMarkerDirectory();

    // Opens a transaction with the caller's values (its id and owner are filled in here); the
    // new id, or nothing when a marker exists already or this process has one open.
    std::optional<shared::Uuid> publishMarkerLocked(const Snapshot& values);
    std::optional<shared::Uuid> publishMarker(const Snapshot& values);

    // The marker, or nothing when there is none or it cannot be read and decoded.
    std::optional<Snapshot> readMarkerLocked() const;
    std::optional<Snapshot> readMarker();

    bool reserveRunner(const shared::Uuid& transaction);
    bool claimRunner(const shared::Uuid& transaction);
    bool runnerIsReserved(const shared::Uuid& transaction);
    bool runnerIsClaimed(const shared::Uuid& transaction);
    bool finish(const shared::Uuid& transaction);
    bool discardUnreadableMarker();

    std::optional<shared::Uuid> activeTransactionID();

private:
    std::filesystem::path directory() const { return markerURL_.parent_path(); }
    std::filesystem::path runnerReservationURL(const shared::Uuid& transaction) const;
    std::filesystem::path runnerClaimURL(const shared::Uuid& transaction) const;
    bool createRunnerFile(const std::filesystem::path& file, const std::string& content, std::string_view operation);

    static void write(std::string_view bytes, int fd);
    static void syncDirectory(const std::filesystem::path& directory);

    std::mutex lock_;
    std::filesystem::path markerURL_;
    std::optional<uid_t> requiredOwnerUID_;
    pid_t processID_;
    std::optional<shared::Uuid> activeTransactionID_;
};

}  // namespace quillmar::update
