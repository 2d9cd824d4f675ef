/*
 * Copies the installed components into one backup folder, seals it with a digest of each copy, and
 * later hands the seal back only while the copies still match. prepareUpdateBackup first settles
 * which release the backup stands for, then replaces the folder, copies, hashes, and writes the
 * seal last, so a folder without a seal counts as no backup. The load methods repeat the folder,
 * shape and digest checks on each call and cache nothing. Checks on the live installation throw
 * when something does not fit, while readers of the backup answer with nothing.
 */
#include "daemon/update/UpdateBackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <stdexcept>

#include "daemon/update/UpdateFileError.h"
#include "daemon/update/UpdateFiles.h"
#include "daemon/update/UpdateIdentifiers.h"
#include "daemon/update/UpdateInstallerError.h"
#include "platform/core/AtomicFile.h"
#include "platform/security/Sha256.h"
#include "platform/security/UniqueFd.h"
#include "shared/Update/UpdateTrustPolicy.h"

namespace quillmar::update {
namespace {

constexpr const char* kCoherenceError = "missing-app repair requires coherent signed remaining components and receipt";
constexpr std::size_t kMaxSealBytes = 1024 * 1024;
// Size of one read. The hash runs over the joined bytes, so another chunk size gives the same
// digest.
constexpr std::size_t kDigestChunkBytes = 1'048'576;

// A dangling link counts as absent here, because stat looks at the target. Every other stat
// failure counts as absent too.
bool existsFollowingLinks(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Errors are dropped because the callers are about to throw their own, which says more about what
// went wrong.
void removeQuietly(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// Works on the text of the path alone and resolves nothing: "/a/./b/" becomes "/a/b", and a ".."
// part is dropped without removing the part before it.
std::string withoutDotComponents(const std::filesystem::path& location) {
    std::filesystem::path cleaned;
    for (const auto& part : location) {
        if (part == "." || part == "..") continue;
        cleaned /= part;
    }
    // A trailing slash in the input ends as an empty last part, which puts the slash back; the
    // loop strips it but leaves a bare "/" alone.
    std::string text = cleaned.string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

// One field of the digest's byte stream: the text and a zero byte.
void addField(platform::Sha256& hash, std::string_view text) {
    hash.update(text);
    // The length is given because a plain "\0" literal would convert to an empty view. The zero
    // byte keeps field borders apart, so "ab" then "c" does not hash like "a" then "bc".
    hash.update(std::string_view("\0", 1));
}

// O_NOFOLLOW makes the open fail if the last path part has become a link since the caller's lstat,
// and O_NONBLOCK keeps it from hanging on a FIFO.
void addFileBytes(platform::Sha256& hash, const std::string& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) throw UpdateFileError::posix(errno, "failed to open " + path);
    std::vector<char> buffer(kDigestChunkBytes);
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        // A signal can interrupt a read before it delivers anything; that is no failure, so the
        // read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw UpdateFileError::posix(errno, "failed to read " + path);
        if (got == 0) break;
        hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
}

// The same release or a newer one.
bool sameOrNewer(const AppVersion& candidate, const AppVersion& baseline) {
    return UpdateReleaseFloor::releaseSatisfiesFloor(candidate.version, candidate.bundleVersion, baseline.version,
                                                     baseline.bundleVersion);
}

enum class EntryKind { folder, file };

// A folder or file root alone may change: owned by the privileged user, no group or other write.
bool isRootOnly(const std::filesystem::path& path, EntryKind kind, uid_t owner) {
    // lstat describes a link itself, so a link fails both the folder and the file test, whatever
    // it points to.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (kind == EntryKind::folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return false;
    // 022 covers the write bits of group and others: mode 0755 passes, while 0775 leaves 020 and
    // fails.
    return info.st_uid == owner && (info.st_mode & 022) == 0;
}

}  // namespace

// Keeps references only, so the environment, locations and other helpers must outlive this object.
UpdateBackup::UpdateBackup(const UpdateEnvironment& environment, const UpdateLocations& locations,
                           const UpdateToolRunner& tools, const UpdateReleaseIdentity& identity,
                           const UpdateReleaseFloor& releaseFloor, UpdateInstallationGate& installationGate)
    : environment_(environment),
      locations_(locations),
      tools_(tools),
      identity_(identity),
      releaseFloor_(releaseFloor),
      installationGate_(installationGate) {}

const std::vector<UpdateBackupComponent>& UpdateBackup::backupComponents() {
    return UpdateBackupComponent::all();
}

// Hashes one record per entry: relative name, mode, owner, group, a type word, and then the link
// target or file bytes where there are any. Directory listings come in no fixed order, so the
// entries are sorted first to make the digest repeatable. Changing a field or its order makes
// digests in existing seals stop matching.
std::string UpdateBackup::componentDigest(const std::filesystem::path& location) {
    const std::string root = withoutDotComponents(location);
    struct stat info {};
    // stat follows links, so a missing root and a dangling root link both end here. A root link
    // with a live target passes and is hashed below as a single symlink entry.
    if (::stat(root.c_str(), &info) != 0)
        throw UpdateFileError::file(UpdateFileError::noSuchFile, "no such file: " + root);

    std::vector<std::string> entries{root};
    if (::lstat(root.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::error_code error;
        // By default the iterator does not descend through links to folders, so a linked folder
        // adds one entry and a link cycle cannot trap the walk.
        std::filesystem::recursive_directory_iterator it(root, error), end;
        if (error) throw UpdateFileError::file(UpdateFileError::readUnknown, "cannot list " + root);
        for (; it != end; it.increment(error)) {
            entries.push_back(withoutDotComponents(it->path()));
            if (error) break;
        }
        // A failed increment also moves the iterator to the end, which looks like a finished walk.
        // Without this check a partial listing would give a plausible but incomplete digest.
        if (error)
            throw UpdateFileError::file(UpdateFileError::readUnknown, "cannot list " + root + ": " + error.message());
    }
    // Byte order of UTF-8 is the order of the scalar values; the root sorts first.
    std::sort(entries.begin() + 1, entries.end());

    platform::Sha256 hash;
    const std::string prefix = root + "/";
    for (const auto& entry : entries) {
        // Names are relative, so the digest does not depend on where the tree stands: with root
        // "/a/b", the entry "/a/b/c/d" adds "c/d" and the root adds ".".
        addField(hash, entry == root ? "." : (entry.starts_with(prefix) ? entry.substr(prefix.size()) : entry));
        if (::lstat(entry.c_str(), &info) != 0) throw UpdateFileError::posix(errno, "failed to read " + entry);
        // The mask keeps the permission, setuid, setgid and sticky bits and drops the type, which
        // follows as a word. The number is written in decimal, so 0755 is hashed as "493".
        addField(hash, std::to_string(info.st_mode & 07777));
        addField(hash, std::to_string(info.st_uid));
        addField(hash, std::to_string(info.st_gid));
        if (S_ISDIR(info.st_mode)) {
            addField(hash, "directory");
        } else if (S_ISLNK(info.st_mode)) {
            std::error_code error;
            // The link's text is hashed and its target never opened, so a dangling link inside the
            // tree is no error.
            const auto target = std::filesystem::read_symlink(entry, error);
            if (error) throw UpdateFileError::posix(error.value(), "failed to read link " + entry);
            addField(hash, "symlink");
            addField(hash, target.string());
        } else if (S_ISREG(info.st_mode)) {
            addField(hash, "file");
            addFileBytes(hash, entry);
        } else {
            // Sockets, FIFOs and devices have no content to compare, so one of them makes the
            // whole digest fail instead of being skipped.
            throw UpdateFileError::file(UpdateFileError::featureUnsupported, "cannot fingerprint " + entry);
        }
    }
    return hash.finishHex();
}

// Accepts all or nothing. The app and the recovery app must carry the same version and build, and
// the daemon must be a trusted tool that reports that same pair. The sudoers component is left
// out, so its absence does not matter here.
std::optional<PriorRelease> UpdateBackup::trustedPriorReleaseForBackup() const {
    const std::vector<std::filesystem::path> core{locations_.installedAppURL, locations_.recoveryAppURL,
                                                  locations_.canonicalDaemonURL, locations_.daemonLaunchDaemonPlistURL};
    const auto present = std::count_if(core.begin(), core.end(), existsFollowingLinks);
    // Nothing installed is a valid start without a baseline. One to three of the four paths is a
    // damaged installation and throws below.
    if (present == 0) return std::nullopt;
    const auto incoherent = [] {
        return UpdateInstallerError::invalidPackageMetadata(
            "installed release is not a coherent signed rollback baseline");
    };
    if (present < 4) throw incoherent();

    AppVersion app;
    try {
        app = identity_.trustedInstalledAppVersion();
    } catch (const std::exception&) {
        throw incoherent();
    }
    try {
        if (identity_.trustedAppVersion(locations_.recoveryAppURL, UpdateIdentifiers::kRecoveryAppBundleIdentifier) !=
            app)
            throw incoherent();
    } catch (const UpdateInstallerError&) {
        // Only the two update error types are turned into the incoherence error here; the block
        // above does so for every standard exception.
        throw incoherent();
    } catch (const UpdateFileError&) {
        throw incoherent();
    }
    if (!identity_.trustedTool(locations_.canonicalDaemonURL)) throw incoherent();
    auto identity = identity_.trustedDaemonReleaseIdentity(locations_.canonicalDaemonURL);
    if (!identity || identity->version != app.version || identity->bundleVersion != app.bundleVersion)
        throw incoherent();
    // Version and build come from the app, the hash and recovery protocol from the daemon; the
    // check above has made sure both describe one release.
    return PriorRelease{app.version, app.bundleVersion, UpdateReleaseIdentity::sha256(locations_.canonicalDaemonURL),
                        identity->recoveryProtocol};
}

bool UpdateBackup::backupFolderIsTrusted() const {
    struct stat info {};
    if (::lstat(locations_.updateBackupDirectory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    return info.st_uid == environment_.privilegedUID && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Puts the backup's copies through the same version and daemon checks as the installed release,
// but answers with nothing where trustedPriorReleaseForBackup throws. loadValidatedBackupInventory
// uses it when the seal names no prior release.
std::optional<PriorRelease> UpdateBackup::trustedPriorReleaseInBackup() const {
    const auto& folder = locations_.updateBackupDirectory;
    if (!backupFolderIsTrusted()) return std::nullopt;
    try {
        AppVersion app = identity_.trustedAppVersion(folder / "Quillmar.app", UpdateIdentifiers::kAppBundleIdentifier);
        if (identity_.trustedAppVersion(folder / "Quillmar-Recovery.app",
                                        UpdateIdentifiers::kRecoveryAppBundleIdentifier) != app)
            return std::nullopt;
        // The folder name has to equal the daemon component's backupName, since that is where
        // prepareUpdateBackup puts the copy.
        const auto daemon = folder / "usr-local-quillmar" / "quillmar-node";
        if (!identity_.trustedTool(daemon)) return std::nullopt;
        auto identity = identity_.trustedDaemonReleaseIdentity(daemon);
        if (!identity || identity->version != app.version || identity->bundleVersion != app.bundleVersion)
            return std::nullopt;
        return PriorRelease{app.version, app.bundleVersion, UpdateReleaseIdentity::sha256(daemon),
                            identity->recoveryProtocol};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A v2 seal must have no repair baseline, but may lack a prior release too. A v3 seal must have a
// repair baseline, no prior release, the app absent and the next three components present; sudoers
// may be either. Any other schema string, v1 included, is refused.
bool UpdateBackup::backupBaselineShapeIsValid(const UpdateBackupInventory& inventory) {
    if (inventory.schemaVersion == UpdateBackupInventory::kSchemaV2) return !inventory.repairBaseline;
    if (inventory.schemaVersion != UpdateBackupInventory::kSchemaV3) return false;
    if (inventory.priorRelease || !inventory.repairBaseline) return false;
    auto is = [&](const char* key, bool expected) {
        auto it = inventory.components.find(key);
        // A missing key fails whichever value is expected, so a seal that does not mention the app
        // is not read as one that records it absent.
        return it != inventory.components.end() && it->second == expected;
    };
    return is("app", false) && is("recovery_app", true) && is("daemon", true) && is("launchd_plist", true);
}

// Settles the baseline before touching the old folder, so a refusal there leaves the previous
// backup in place. From the removal on, the old backup is gone for good.
void UpdateBackup::prepareUpdateBackup(const shared::Uuid& transactionID, MissingAppRepair missingApp) {
    std::optional<PriorRelease> priorRelease;
    std::optional<PriorRelease> repairBaseline;
    struct stat info {};
    // Only ENOENT proves the app is missing. A dangling link at the path makes lstat succeed and
    // takes the ordinary branch, which then counts the app as absent and throws if the other core
    // paths exist.
    if (missingApp == MissingAppRepair::allowed && ::lstat(locations_.installedAppURL.c_str(), &info) != 0 &&
        errno == ENOENT)
        repairBaseline = trustedMissingAppRepairBaseline(transactionID);
    else
        priorRelease = trustedPriorReleaseForBackup();

    const auto& folder = locations_.updateBackupDirectory;
    const auto parent = folder.parent_path();
    if (UpdateFiles::exists(folder)) {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
        if (error) throw UpdateFileError::posix(error.value(), "failed to remove old backup " + folder.string());
        // Syncing the parent after the removal and again after the creation keeps the order on
        // disk, so a crash should not bring old contents back under the new folder.
        UpdateFiles::syncDirectory(parent);
    }
    UpdateFiles::createFolder(folder, 0700);
    UpdateFiles::syncDirectory(parent);

    UpdateBackupInventory inventory;
    for (const auto& component : backupComponents()) {
        const auto source = environment_.root.resolve(component.source);
        const bool present = existsFollowingLinks(source);
        inventory.components[component.key] = present;
        // An absent component gets a false entry and no digest; on loading, a copy found under its
        // name then invalidates the backup.
        if (!present) continue;
        const auto copy = folder / component.backupName;
        // Only the source is resolved through the host root. A nonzero exit drops the whole
        // folder, as a partial set could not restore the installation.
        auto result = tools_.runAllowingFailure("/usr/bin/ditto", {source.string(), copy.string()}, std::nullopt,
                                                UpdateToolRunner::kToolTimeoutSeconds);
        if (result.exitCode != 0) {
            removeQuietly(folder);
            throw UpdateInstallerError::installerLaunchFailed("failed to prepare rollback backup");
        }
        UpdateFiles::syncTree(copy);
        // The digest describes the copy, since loading hashes the copy again and never looks at
        // the installed source.
        inventory.digests[component.key] = componentDigest(copy);
    }
    inventory.schemaVersion = repairBaseline ? UpdateBackupInventory::kSchemaV3 : UpdateBackupInventory::kSchemaV2;
    inventory.transactionID = transactionID;
    inventory.priorRelease = priorRelease;
    inventory.repairBaseline = repairBaseline;

    // Every failure in this block removes the folder and surfaces as the same sealing error; the
    // short texts thrown inside never reach the caller.
    try {
        // The installation may have changed since the baseline was taken. If the app appears
        // during a repair, its entry is now true and the v3 shape fails.
        if (!backupBaselineShapeIsValid(inventory)) throw std::runtime_error("shape");
        // Derives the release again from the copies, so the seal names what the folder really
        // holds and not just what was installed when the checks ran.
        if (repairBaseline &&
            identity_.trustedRemainingRelease(folder / "Quillmar-Recovery.app",
                                              folder / "usr-local-quillmar" / "quillmar-node") != repairBaseline)
            throw std::runtime_error("repair baseline");
        auto encoded = inventory.propertyList();
        if (!encoded) throw std::runtime_error("encoding");
        platform::FileWriteOptions options;
        options.mode = 0600;
        options.createParentDirectories = false;
        if (!platform::writeFileAtomically(locations_.backupSealURL, *encoded, options))
            throw std::runtime_error("write");
        if (::chmod(locations_.backupSealURL.c_str(), 0600) != 0) throw std::runtime_error("mode");
        // The seal's bytes are synced before the folder entry that names them, so the entry should
        // not outlast a crash without its contents.
        UpdateFiles::syncFile(locations_.backupSealURL);
        UpdateFiles::syncDirectory(folder);
    } catch (const std::exception&) {
        removeQuietly(folder);
        throw UpdateInstallerError::installerLaunchFailed("failed to seal rollback backup");
    }
}

// Gives nothing for every failure, exceptions included, so a caller cannot tell a missing backup
// from a damaged one.
std::optional<UpdateBackupInventory> UpdateBackup::loadValidatedBackupInventory() const {
    if (!backupFolderIsTrusted()) return std::nullopt;
    try {
        auto seal = UpdateFiles::read(locations_.backupSealURL, kMaxSealBytes);
        if (!seal.data) return std::nullopt;
        auto inventory = UpdateBackupInventory::decode(*seal.data);
        if (!inventory || !backupBaselineShapeIsValid(*inventory)) return std::nullopt;
        const auto& components = backupComponents();
        // Equal counts plus a successful lookup of each known key mean the two key sets are the
        // same. An unknown key in place of a known one keeps the count but fails the lookup.
        if (inventory->components.size() != components.size()) return std::nullopt;
        const auto& folder = locations_.updateBackupDirectory;
        for (const auto& component : components) {
            auto recorded = inventory->components.find(component.key);
            if (recorded == inventory->components.end()) return std::nullopt;
            const auto copy = folder / component.backupName;
            // A component recorded as present needs a digest and a matching copy; a vanished copy
            // makes componentDigest throw, which ends in the catch below.
            if (recorded->second) {
                auto digest = inventory->digests.find(component.key);
                if (digest == inventory->digests.end() || componentDigest(copy) != digest->second) return std::nullopt;
            } else if (UpdateFiles::exists(copy)) {
                return std::nullopt;
            }
        }
        // The baseline written in the seal is not taken at its word: the copies must yield the
        // same release again.
        if (inventory->repairBaseline &&
            identity_.trustedRemainingRelease(folder / "Quillmar-Recovery.app",
                                              folder / "usr-local-quillmar" / "quillmar-node") !=
                inventory->repairBaseline)
            return std::nullopt;
        if (inventory->components["app"]) {
            // A prior release named in the seal is kept; otherwise it is worked out from the
            // copies and may stay empty without failing the load.
            if (!inventory->priorRelease) inventory->priorRelease = trustedPriorReleaseInBackup();
            inventory->repairBaseline.reset();
        }
        return inventory;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A sound backup of another transaction is treated like no backup, so one update cannot roll back
// to a state saved for another.
std::optional<UpdateBackupInventory> UpdateBackup::loadBackupInventory(const shared::Uuid& transactionID) const {
    auto inventory = loadValidatedBackupInventory();
    if (!inventory || inventory->transactionID != transactionID) return std::nullopt;
    return inventory;
}

void UpdateBackup::removeBackupDurably() const {
    const auto& folder = locations_.updateBackupDirectory;
    if (UpdateFiles::exists(folder)) {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
        if (error) throw UpdateFileError::posix(error.value(), "failed to remove backup " + folder.string());
    }
    // Runs even when the folder is already gone, which covers an earlier removal that stopped
    // before its sync.
    UpdateFiles::syncDirectory(folder.parent_path());
    if (UpdateFiles::exists(folder))
        throw UpdateFileError::file(UpdateFileError::writeUnknown, "backup still present: " + folder.string());
}

// Checks that the app is absent, that the marker is this manual transaction's, and that recovery
// app, daemon, recovery actor and receipt agree. Then the candidate release must be no older than
// any of them or the protected floor. The result is the release of the remaining components, not
// that of the actor or the receipt.
PriorRelease UpdateBackup::trustedMissingAppRepairBaseline(const shared::Uuid& transactionID) {
    auto coherence = [] { return UpdateInstallerError::invalidPackageMetadata(kCoherenceError); };
    struct stat info {};
    // Only ENOENT counts as absent; a path that cannot be examined, for example for lack of
    // access, is refused like an existing app.
    if (::lstat(locations_.installedAppURL.c_str(), &info) == 0 || errno != ENOENT) throw coherence();

    auto marker = installationGate_.readMarker();
    if (!marker || marker->transactionID != transactionID || marker->source != "manual") throw coherence();

    auto remaining = identity_.trustedRemainingRelease(locations_.recoveryAppURL, locations_.canonicalDaemonURL);
    if (!remaining) throw coherence();
    auto actor = identity_.trustedDaemonReleaseIdentity(locations_.recoveryActorURL);
    if (!actor) throw coherence();
    if (actor->recoveryProtocol < remaining->recoveryProtocol) throw coherence();
    const AppVersion remainingRelease{remaining->version, remaining->bundleVersion};
    const AppVersion actorRelease{actor->version, actor->bundleVersion};
    if (!sameOrNewer(actorRelease, remainingRelease)) throw coherence();

    auto receipt = identity_.receiptVersion();
    const std::string prefix = remaining->version + ".";
    if (!receipt || !receipt->starts_with(prefix)) throw coherence();
    const std::string receiptBuild = receipt->substr(prefix.size());
    if (!shared::UpdateTrustPolicy::isDottedNumber(receiptBuild, 1) ||
        !sameOrNewer({remaining->version, receiptBuild}, remainingRelease))
        throw UpdateInstallerError::invalidPackageMetadata(
            "receipt is older than or incompatible with signed repair baseline");

    const bool actorIsSameRelease =
        actor->version == remaining->version && actor->bundleVersion == remaining->bundleVersion;
    // Two daemons of one release must be byte for byte the same. A newer actor is expected to
    // differ, so its hash is not compared.
    if (actorIsSameRelease && UpdateReleaseIdentity::sha256(locations_.recoveryActorURL) != remaining->daemonSHA256)
        throw UpdateInstallerError::invalidPackageMetadata("same-release recovery actor differs from signed daemon");
    // The folder counts as well as the daemon file, because whoever can write to a folder can
    // replace the files in it.
    if (!isRootOnly(locations_.canonicalDaemonURL.parent_path(), EntryKind::folder, environment_.privilegedUID))
        throw UpdateInstallerError::invalidPackageMetadata("missing-app repair daemon directory is untrusted");
    if (!isRootOnly(locations_.daemonLaunchDaemonPlistURL, EntryKind::file, environment_.privilegedUID))
        throw UpdateInstallerError::invalidPackageMetadata("missing-app repair service definition is untrusted");

    const AppVersion candidate{marker->expectedVersion, marker->expectedBundleVersion};
    // Both limits apply. With equal versions, receipt build 60 and actor build 62, a candidate of
    // build 61 passes the first test and fails the second.
    if (!sameOrNewer(candidate, {remaining->version, receiptBuild}) || !sameOrNewer(candidate, actorRelease))
        throw UpdateInstallerError::downgradeRejected(
            "repair candidate is older than receipt or trusted recovery actor");

    const auto violates = [] {
        return UpdateInstallerError::downgradeRejected(
            "repair candidate violates signed baseline or protected release floor");
    };
    auto floor = releaseFloor_.loadProtectedReleaseFloor();
    // A floor that exists but cannot be loaded must not pass for no floor. Only a path known to be
    // missing lets the repair go on without one.
    const bool floorPathPresent = ::lstat(locations_.protectedReleaseFloorURL.c_str(), &info) == 0 || errno != ENOENT;
    if (floorPathPresent && !floor) throw violates();
    if (!sameOrNewer(candidate, remainingRelease)) throw violates();
    if (floor && !sameOrNewer(candidate, {floor->version, floor->bundleVersion})) throw violates();
    return *remaining;
}

}  // namespace quillmar::update
