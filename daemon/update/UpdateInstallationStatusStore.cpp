/*
 * Keeps one update status record in a file and answers state queries from it. The public
 * operations take the mutex around a pair of unlocked helpers, so a transition reads, changes and
 * stores the record within one hold of the lock. A write goes to a temporary file in the same
 * folder, gets its mode and owner there, and is then renamed over the old record and flushed. The
 * mutex orders threads that share this object; it does not hold off another process.
 */
#include "daemon/update/UpdateInstallationStatusStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "daemon/update/UpdateFileError.h"
#include "daemon/update/UpdateFiles.h"
#include "platform/core/AtomicFile.h"
#include "platform/security/UniqueFd.h"

namespace quillmar::update {
namespace {

constexpr std::size_t kMaxStatusBytes = 1024 * 1024;

// Removes the temporary file unless the rename took it.
struct TemporaryFile {
    std::filesystem::path path;
    bool kept = false;
    ~TemporaryFile() {
        // Runs on each way out of persistUnlocked, a throw included. If the file was never
        // created, unlink merely fails and its result is ignored.
        if (!kept) ::unlink(path.c_str());
    }
};

}  // namespace

UpdateInstallationStatusStore::UpdateInstallationStatusStore(std::filesystem::path statusURL,
                                                             std::optional<uid_t> requiredOwnerUID,
                                                             std::optional<gid_t> sharedReadGroupGID)
    : statusURL_(std::move(statusURL)), requiredOwnerUID_(requiredOwnerUID), sharedReadGroupGID_(sharedReadGroupGID) {}

// Flushing a file does not make its name durable; a newly created or renamed entry needs a flush
// of the folder that holds it.
void UpdateInstallationStatusStore::syncDirectory(const std::filesystem::path& directory) {
    platform::UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throw UpdateFileError::posix(errno, "failed to open update status folder " + directory.string());
    if (::fsync(fd.get()) != 0)
        throw UpdateFileError::posix(errno, "failed to flush update status folder " + directory.string());
}

// The caller must hold lock_. It is not taken here, because std::mutex is not recursive and the
// transitions already hold it from their read.
void UpdateInstallationStatusStore::persistUnlocked(const Record& record) {
    const std::filesystem::path folder = statusURL_.parent_path();
    const std::filesystem::path parent = folder.parent_path();
    // Both questions are asked before the folder is created; afterwards nothing would tell which
    // names are new and need the folder above them flushed.
    const bool folderExisted = UpdateFiles::exists(folder);
    const bool parentExisted = UpdateFiles::exists(parent);
    const bool shared = sharedReadGroupGID_.has_value();
    // Ownership is set only when both ids were given. A group alone still widens the modes to 0750
    // and 0640, but no chown is made.
    const bool changeOwner = requiredOwnerUID_ && sharedReadGroupGID_;

    UpdateFiles::createFolder(folder, shared ? 0750 : 0700);
    if (changeOwner && ::chown(folder.c_str(), *requiredOwnerUID_, *sharedReadGroupGID_) != 0)
        throw UpdateFileError::posix(errno, "failed to set the owner of " + folder.string());
    if (!folderExisted) syncDirectory(parent);
    // For a path "a/b/UpdateStatus/status.json" where "b" is new too, the name "b" is an entry of
    // "a", so "a" has to be flushed as well.
    if (!parentExisted) syncDirectory(parent.parent_path());

    // The temporary file sits beside the target because rename works only within one filesystem;
    // the random id keeps two writers from sharing a name.
    TemporaryFile temporary{folder / (".status-" + shared::Uuid::random().string() + ".tmp")};
    platform::FileWriteOptions options;
    options.mode = shared ? 0640 : 0600;
    options.createParentDirectories = false;
    if (auto written = platform::writeFileAtomically(temporary.path, record.encoded(), options); !written)
        throw UpdateFileError::file(UpdateFileError::writeUnknown, written.error);

    // chmod is not subject to the umask, so the file has exactly this mode. Mode and owner are set
    // before the rename, so that no reader finds the record under its final name without them.
    if (::chmod(temporary.path.c_str(), shared ? 0640 : 0600) != 0)
        throw UpdateFileError::file(UpdateFileError::writeNoPermission,
                                    "cannot set mode of " + temporary.path.string());
    if (changeOwner && ::chown(temporary.path.c_str(), *requiredOwnerUID_, *sharedReadGroupGID_) != 0)
        throw UpdateFileError::posix(errno, "failed to set the owner of " + temporary.path.string());
    // Here readers switch over: whoever opens the status path gets the whole old record or the
    // whole new one. A throw before this point leaves the old one in place.
    if (::rename(temporary.path.c_str(), statusURL_.c_str()) != 0)
        throw UpdateFileError::posix(errno, "failed to replace " + statusURL_.string());
    temporary.kept = true;

    // The contents are flushed through the final name and then the folder, so that the rename
    // lasts too. O_NOFOLLOW makes the open fail if that name is a symbolic link.
    platform::UniqueFd fd(::open(statusURL_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) throw UpdateFileError::posix(errno, "failed to open " + statusURL_.string());
    if (::fsync(fd.get()) != 0) throw UpdateFileError::posix(errno, "failed to flush " + statusURL_.string());
    syncDirectory(folder);
}

std::optional<UpdateInstallationStatusStore::Record> UpdateInstallationStatusStore::readUnlocked() const {
    return UpdateFiles::readRecord<Record>(statusURL_, kMaxStatusBytes);
}

std::optional<UpdateInstallationStatusStore::Record> UpdateInstallationStatusStore::read() {
    std::lock_guard guard(lock_);
    return readUnlocked();
}

// Builds a fresh record, so whatever is stored, even another transaction's, is replaced without
// being read. The schema version comes from the field's default.
void UpdateInstallationStatusStore::write(State state, const UpdateInstallationGate::Snapshot& transaction,
                                          const std::string& updatedAtUTC) {
    Record record;
    record.transactionID = transaction.transactionID;
    record.state = state;
    record.expectedVersion = transaction.expectedVersion;
    record.expectedBundleVersion = transaction.expectedBundleVersion;
    record.startedAtUTC = transaction.startedAtUTC;
    record.updatedAtUTC = updatedAtUTC;
    std::lock_guard guard(lock_);
    persistUnlocked(record);
}

// The id, the versions and the start time carry over from the stored record. Unlike
// transitionRecord, this checks neither whose record it is nor which state it leaves.
void UpdateInstallationStatusStore::transitionExistingRecord(State state, const std::string& updatedAtUTC) {
    std::lock_guard guard(lock_);
    auto record = readUnlocked();
    if (!record)
        throw UpdateFileError::file(UpdateFileError::readCorruptFile,
                                    "the update status record could not be read: " + statusURL_.string());
    record->schemaVersion = std::string(kSchemaVersion);
    record->state = state;
    record->updatedAtUTC = updatedAtUTC;
    persistUnlocked(*record);
}

bool UpdateInstallationStatusStore::transitionRecord(const shared::Uuid& transactionID, State from, State to,
                                                     const std::string& updatedAtUTC) {
    std::lock_guard guard(lock_);
    auto record = readUnlocked();
    // Compared and stored under one hold of the lock: if two threads both ask for installing to
    // completed, the first stores it and the second finds completed, which is not its expected
    // state, and gets false. A failed write throws instead.
    if (!record || record->transactionID != transactionID || record->state != from) return false;
    record->schemaVersion = std::string(kSchemaVersion);
    record->state = to;
    record->updatedAtUTC = updatedAtUTC;
    persistUnlocked(*record);
    return true;
}

nlohmann::json UpdateInstallationStatusStore::response(
    const std::optional<UpdateInstallationGate::Snapshot>& activeTransaction) {
    // read() takes the mutex itself, so lock_ must not be held here.
    std::optional<Record> record = read();
    if (!activeTransaction) {
        if (record) return record->toDictionary();
        // "idle" exists only in this reply: it has no State, so a file holding it would not
        // decode.
        return nlohmann::json{{"status", "ok"}, {"schema_version", std::string(kSchemaVersion)}, {"state", "idle"}};
    }
    // A record left by an earlier transaction has another id and is passed over in favour of the
    // implied one below.
    if (record && record->transactionID == activeTransaction->transactionID) return record->toDictionary();
    // The transaction is open but its first record is not (yet) stored: it reads as installing.
    Record implied;
    implied.transactionID = activeTransaction->transactionID;
    implied.state = State::installing;
    implied.expectedVersion = activeTransaction->expectedVersion;
    implied.expectedBundleVersion = activeTransaction->expectedBundleVersion;
    implied.startedAtUTC = activeTransaction->startedAtUTC;
    // No update time is known yet, so the start time stands in for it.
    implied.updatedAtUTC = activeTransaction->startedAtUTC;
    return implied.toDictionary();
}

}  // namespace quillmar::update
