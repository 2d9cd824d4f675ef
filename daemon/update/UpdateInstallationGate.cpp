/*
 * Lets one update transaction run at a time, using files in one private folder as the record. A
 * marker file names the active transaction; a reservation and then a claim, both named after its
 * id, let its runner be started and taken up once. The expected order is publish, reserve, claim,
 * finish, and each later step compares its id with the marker on disk. The mutex orders threads
 * sharing this object, while exclusive file creation and hard linking settle races between
 * processes. Files and their folder are flushed before success is reported, so the state outlasts
 * a crash.
 */
#include "daemon/update/UpdateInstallationGate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "daemon/update/UpdateFileError.h"
#include "daemon/update/UpdateFiles.h"
#include "platform/security/UniqueFd.h"

namespace quillmar::update {
namespace {

// A larger marker fails to read and so counts as unreadable, not as absent.
constexpr std::size_t kMaxMarkerBytes = 1024 * 1024;

// The default argument is evaluated at each call, so it picks up the errno of the call that has
// just failed. Where other calls come in between, pass a saved value.
UpdateFileError posixError(std::string_view operation, int errorNumber = errno) {
    return UpdateFileError::posix(errorNumber, "failed to " + std::string(operation));
}

// Lowercasing gives one file name per transaction, however the id's text is cased.
std::string fileID(const shared::Uuid& transaction) {
    return UpdateFiles::lowercase(transaction.string());
}

int openExclusive(const std::filesystem::path& file) {
    return ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

UpdateInstallationGate::UpdateInstallationGate(std::filesystem::path markerURL, std::optional<uid_t> requiredOwnerUID,
                                               pid_t processID)
    : markerURL_(std::move(markerURL)), requiredOwnerUID_(requiredOwnerUID), processID_(processID) {}

std::filesystem::path UpdateInstallationGate::runnerReservationURL(const shared::Uuid& transaction) const {
    return directory() / ("runner-" + fileID(transaction) + ".reserved");
}

std::filesystem::path UpdateInstallationGate::runnerClaimURL(const shared::Uuid& transaction) const {
    return directory() / ("runner-" + fileID(transaction) + ".claim");
}

// Takes ownership of the descriptor and closes it on return and on a throw, so callers must not
// close it again. Short writes continue with the remaining bytes; a write of 0 is an error, since
// retrying could loop for ever.
void UpdateInstallationGate::write(std::string_view bytes, int fd) {
    platform::UniqueFd owned(fd);
    while (!bytes.empty()) {
        ssize_t written = ::write(owned.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written == 0)
            throw UpdateFileError::file(UpdateFileError::writeUnknown, "failed to persist update transaction marker");
        if (written < 0) throw posixError("persist update transaction marker");
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(owned.get()) != 0) throw posixError("persist update transaction marker");
}

void UpdateInstallationGate::syncDirectory(const std::filesystem::path& directory) {
    platform::UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throw posixError("open update transaction directory");
    if (::fsync(fd.get()) != 0) throw posixError("persist update transaction directory");
}

void UpdateInstallationGate::prepareMarkerDirectory() {
    const std::filesystem::path folder = directory();
    const std::filesystem::path parent = folder.parent_path();
    // Must be noted before createFolder, after which new and old folders look alike. A new
    // folder's name is stored in its parent, so the parent has to be flushed for the folder to
    // survive a crash.
    const bool folderExisted = UpdateFiles::exists(folder);
    const bool parentExisted = UpdateFiles::exists(parent);
    UpdateFiles::createFolder(folder, 0700);
    if (requiredOwnerUID_) {
        struct stat info {};
        // createFolder accepts a link to a folder; lstat here does not. Any group or other
        // permission bit is refused, so 0700 passes and 0750 does not. Without a required owner
        // the whole check is skipped.
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != *requiredOwnerUID_ ||
            (info.st_mode & 0077) != 0)
            throw UpdateFileError::file(UpdateFileError::writeNoPermission,
                                        "update transaction folder is not safe: " + folder.string());
    }
    if (!folderExisted) syncDirectory(parent);
    if (!parentExisted) syncDirectory(parent.parent_path());
}

std::optional<shared::Uuid> UpdateInstallationGate::publishMarker(const Snapshot& values) {
    std::lock_guard guard(lock_);
    return publishMarkerLocked(values);
}

// Expects lock_ to be held. An empty result means another transaction is active; real failures
// throw. The id and owner process in the given values are replaced, so callers must use the
// returned id.
std::optional<shared::Uuid> UpdateInstallationGate::publishMarkerLocked(const Snapshot& values) {
    if (activeTransactionID_) return std::nullopt;
    prepareMarkerDirectory();

    Snapshot snapshot = values;
    snapshot.transactionID = shared::Uuid::random();
    snapshot.ownerPID = static_cast<std::int32_t>(processID_);
    // The marker is written in full under a temporary name first, so a reader of the real path
    // does not meet a half-written one.
    const std::filesystem::path temporary = directory() / (".active-" + fileID(snapshot.transactionID) + ".tmp");
    int fd = openExclusive(temporary);
    if (fd < 0) throw posixError("create update transaction marker");
    try {
        auto bytes = snapshot.propertyList();
        if (!bytes) {
            ::close(fd);
            throw UpdateFileError::file(UpdateFileError::writeUnknown, "cannot encode update transaction marker");
        }
        write(*bytes, fd);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // The link, unlike a rename, fails when any marker exists: of two publishers only one wins.
    const int linked = ::link(temporary.c_str(), markerURL_.c_str());
    // Saved now because the unlink below may change errno.
    const int linkError = errno;
    ::unlink(temporary.c_str());
    if (linked != 0) {
        if (linkError == EEXIST) return std::nullopt;
        throw posixError("publish update transaction marker", linkError);
    }
    // Flushes the new name as well; the file's own fsync does not cover its folder entry.
    syncDirectory(directory());
    activeTransactionID_ = snapshot.transactionID;
    return snapshot.transactionID;
}

std::optional<UpdateInstallationGate::Snapshot> UpdateInstallationGate::readMarkerLocked() const {
    return UpdateFiles::readRecord<Snapshot>(markerURL_, kMaxMarkerBytes);
}

std::optional<UpdateInstallationGate::Snapshot> UpdateInstallationGate::readMarker() {
    std::lock_guard guard(lock_);
    return readMarkerLocked();
}

std::optional<shared::Uuid> UpdateInstallationGate::activeTransactionID() {
    std::lock_guard guard(lock_);
    return activeTransactionID_;
}

// Exclusive creation makes the first caller win; false means the file was already there. If
// writing or flushing fails, the file is removed so that the failed attempt does not block a later
// one.
bool UpdateInstallationGate::createRunnerFile(const std::filesystem::path& file, const std::string& content,
                                              std::string_view operation) {
    int fd = openExclusive(file);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throw posixError(operation);
    }
    try {
        write(content, fd);
        syncDirectory(directory());
    } catch (...) {
        ::unlink(file.c_str());
        throw;
    }
    return true;
}

// Compares with the marker on disk, not the id in memory, so a process that did not publish the
// transaction can still act on it.
bool UpdateInstallationGate::reserveRunner(const shared::Uuid& transaction) {
    std::lock_guard guard(lock_);
    auto marker = readMarkerLocked();
    if (!marker || marker->transactionID != transaction) return false;
    return createRunnerFile(runnerReservationURL(transaction), std::to_string(processID_), "reserve update runner");
}

bool UpdateInstallationGate::claimRunner(const shared::Uuid& transaction) {
    std::lock_guard guard(lock_);
    auto marker = readMarkerLocked();
    if (!marker || marker->transactionID != transaction) return false;
    // A claim needs a reservation first. Only the file's existence counts here; its content is not
    // read.
    if (!UpdateFiles::exists(runnerReservationURL(transaction))) return false;
    return createRunnerFile(runnerClaimURL(transaction), transaction.string(), "create update runner claim");
}

bool UpdateInstallationGate::runnerIsReserved(const shared::Uuid& transaction) {
    std::lock_guard guard(lock_);
    return UpdateFiles::exists(runnerReservationURL(transaction));
}

bool UpdateInstallationGate::runnerIsClaimed(const shared::Uuid& transaction) {
    std::lock_guard guard(lock_);
    return UpdateFiles::exists(runnerClaimURL(transaction));
}

bool UpdateInstallationGate::finish(const shared::Uuid& transaction) {
    std::lock_guard guard(lock_);
    auto marker = readMarkerLocked();
    if (!marker || marker->transactionID != transaction) return false;
    // The marker goes first: once it is gone, no one can reserve or claim under this id. Were the
    // runner files removed while it still stood, another process could reserve the same
    // transaction again.
    if (::unlink(markerURL_.c_str()) != 0 && errno != ENOENT) return false;
    ::unlink(runnerClaimURL(transaction).c_str());
    ::unlink(runnerReservationURL(transaction).c_str());
    try {
        syncDirectory(directory());
    } catch (const UpdateFileError&) {
        return false;
    }
    // The transaction may have been published by another process, so the id in memory is cleared
    // only when it is the same one.
    if (activeTransactionID_ == transaction) activeTransactionID_.reset();
    return true;
}

// Such a marker would block updates for good: publishing fails while any file has that name, and
// finish cannot match an id it cannot read. False means there was no marker, it decoded properly,
// or removing or flushing failed. Its runner files stay, as their names depend on the unreadable
// id.
bool UpdateInstallationGate::discardUnreadableMarker() {
    std::lock_guard guard(lock_);
    if (!UpdateFiles::exists(markerURL_)) return false;
    if (readMarkerLocked()) return false;
    if (::unlink(markerURL_.c_str()) != 0 && errno != ENOENT) return false;
    try {
        syncDirectory(directory());
    } catch (const UpdateFileError&) {
        return false;
    }
    return true;
}

}  // namespace quillmar::update
