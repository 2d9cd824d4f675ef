/*
 * Vets recovery packages, copies them into a folder owned by the privileged user, and works out
 * the baseline for a repair when the app is missing. Staging validates the source, copies it under
 * a temporary name, renames it and validates the result again, so the path it returns was checked
 * where it lies. The repair baseline is accepted only when the transaction marker, the signed
 * remaining components, the recovery actor, the receipt and the release floor agree. Releases are
 * ordered through one helper that lets an equal release pass, and a refusal is thrown, not
 * returned.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "daemon/update/UpdateFileError.h"
#include "daemon/update/UpdateFiles.h"
#include "daemon/update/UpdateInstaller.h"
#include "daemon/update/UpdateInstallerError.h"
#include "daemon/update/UpdateTrustPolicy.h"
#include "platform/security/CodeSignature.h"
#include "platform/security/UniqueFd.h"

namespace quillmar::update {
namespace {

using platform::UniqueFd;

// Shared by several of the repair checks, so the message does not tell which one refused.
constexpr const char* kCoherenceError = "missing-app repair requires coherent signed remaining components and receipt";
constexpr std::size_t kMaxSignatureBytes = 64 * 1024;

struct Release {
    std::string version;
    std::string bundleVersion;
};

// Equality is tested apart because a strictly-newer test refuses the same release, and
// reinstalling it is allowed. The equality is textual, on both version and build.
bool sameOrNewer(const Release& candidate, const Release& baseline) {
    return (candidate.version == baseline.version && candidate.bundleVersion == baseline.bundleVersion) ||
           UpdateTrustPolicy::isStrictlyNewer(candidate.version, candidate.bundleVersion, baseline.version,
                                              baseline.bundleVersion);
}

// Each piece between dots must be one or more ASCII digits. "20260810.67" passes; an empty text,
// "1..2" and "1." fail on an empty piece. For "1." the start equals the length, which substr still
// accepts.
bool isDottedNumber(std::string_view text) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('.', start);
        std::string_view piece =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// A folder or file root alone may change: owned by the privileged user, no group or other write.
bool isRootOnly(const std::filesystem::path& path, bool folder, uid_t owner) {
    struct stat info {};
    // lstat does not follow links, so a symlink fails both type tests below even when its target
    // would pass.
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return false;
    // The mask 022 is the write bit of group and other: 0755 passes, while 0775 leaves 020 and
    // fails.
    return info.st_uid == owner && (info.st_mode & 022) == 0;
}

void copyFile(const std::filesystem::path& from, const std::filesystem::path& to, mode_t mode, std::size_t limit) {
    // A symlink as the last path component is refused, and O_NONBLOCK keeps the open from hanging
    // on a FIFO, which the type check below then rejects.
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!in) throw UpdateFileError::posix(errno, "failed to open " + from.string());
    struct stat info {};
    // Asks the open descriptor and not the path, so the file that is checked is the one that is
    // read.
    if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > limit)
        throw UpdateInstallerError::invalidPackagePath();
    // O_EXCL makes the copy fail if the name is already taken, so it cannot overwrite an existing
    // file.
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out) throw UpdateFileError::posix(errno, "failed to create " + to.string());
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw UpdateFileError::posix(errno, "failed to read " + from.string());
        if (got == 0) break;
        // write may take fewer bytes than offered, so the loop goes on from where it stopped and
        // retries after a signal.
        for (ssize_t done = 0; done < got;) {
            ssize_t written = ::write(out.get(), buffer + done, static_cast<std::size_t>(got - done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) throw UpdateFileError::posix(errno ? errno : EIO, "failed to write " + to.string());
            done += written;
        }
    }
}

// Sets the mode explicitly because the one given at creation is reduced by the umask. A failure of
// either call throws.
void setOwnerAndMode(const std::filesystem::path& path, uid_t owner, gid_t group, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0)
        throw UpdateFileError::posix(errno, "failed to set the mode of " + path.string());
    if (::chown(path.c_str(), owner, group) != 0)
        throw UpdateFileError::posix(errno, "failed to set the owner of " + path.string());
}

}  // namespace

UpdatePackageValidation UpdateInstaller::validateRecoveryPackage(std::string_view path, std::string_view expectedSHA256,
                                                                 std::string_view expectedVersion,
                                                                 std::string_view expectedBundleVersion) const {
    UpdatePackageValidation validation =
        validatePackageArtifact(path, expectedSHA256, expectedVersion, expectedBundleVersion).validation;
    Release baseline;
    // The protected floor takes precedence; the installed app's version is consulted only when
    // there is no floor file.
    if (auto floor = loadProtectedReleaseFloor()) {
        baseline = {floor->version, floor->bundleVersion};
    } else if (UpdateFiles::exists(locations_.protectedReleaseFloorURL)) {
        // A floor that exists but cannot be loaded is a refusal. Treating it as absent would let a
        // damaged file lift the downgrade limit.
        throw UpdateInstallerError::invalidPackageMetadata("protected release floor is unreadable");
    } else {
        try {
            AppVersion installed = trustedInstalledAppVersion();
            baseline = {installed.version, installed.bundleVersion};
        } catch (const std::exception&) {
            // No floor and no trustworthy app: nothing to stay above.
            return validation;
        }
    }
    // With a baseline of 0.0.1 (20260810.67), that same build is accepted and 20260810.66 is
    // rejected as a downgrade.
    if (sameOrNewer({validation.version, validation.bundleVersion}, baseline)) return validation;
    throw UpdateInstallerError::downgradeRejected("candidate=" + validation.version + " (" + validation.bundleVersion +
                                                  "), protected=" + baseline.version + " (" + baseline.bundleVersion +
                                                  ")");
}

std::filesystem::path UpdateInstaller::stageVerifiedRecoveryPackage(std::string_view path,
                                                                    std::string_view expectedSHA256,
                                                                    std::string_view expectedVersion,
                                                                    std::string_view expectedBundleVersion) const {
    // Also refuses when no function for the effective user is set. The ownership changes below
    // need the privileged user.
    if (!environment_.effectiveUID || environment_.effectiveUID() != environment_.privilegedUID)
        throw UpdateInstallerError::invalidPackagePath();
    // Runs before anything is created, so a refused package leaves no folder or file behind.
    validateRecoveryPackage(path, expectedSHA256, expectedVersion, expectedBundleVersion);

    const std::filesystem::path& folder = locations_.recoveryPackageDirectory;
    UpdateFiles::createFolder(folder, 0755);
    const uid_t owner = environment_.privilegedUID;
    const gid_t group = environment_.privilegedGID;
    // The parent is fixed too, since whoever can write there could rename or replace the package
    // folder.
    setOwnerAndMode(folder.parent_path(), owner, group, 0755);
    setOwnerAndMode(folder, owner, group, 0755);
    const std::filesystem::path source = normalizedPackagePath(path);

    // A random id gives each staging its own names, so an earlier staged package is not
    // overwritten.
    const std::string id = UpdateFiles::lowercase(shared::Uuid::random().string());
    const std::filesystem::path temporary = folder / (".Quillmar-" + id + ".tmp");
    const std::filesystem::path staged = folder / ("Quillmar-" + id + ".pkg");
    // The package's detached signature goes with it, or the copy could not be checked again.
    const std::filesystem::path stagedSignature = platform::CodeSignature::pathFor(staged);
    try {
        // Only the owner can read the file while it is incomplete; it becomes readable to others
        // after the rename.
        copyFile(source, temporary, 0600, kMaximumPackageBytes);
        setOwnerAndMode(temporary, owner, group, 0600);
        // The contents are synced before the rename, so that a crash does not leave the final name
        // on a half-written package.
        syncFile(temporary);
        if (::rename(temporary.c_str(), staged.c_str()) != 0)
            throw UpdateFileError::posix(errno, "failed to publish " + staged.string());
        if (::chmod(staged.c_str(), 0644) != 0)
            throw UpdateFileError::posix(errno, "failed to set the mode of " + staged.string());
        const std::filesystem::path signature = platform::CodeSignature::pathFor(source);
        // A source without a detached signature is staged without one, and the validation of the
        // copy decides whether that is acceptable.
        if (UpdateFiles::exists(signature)) {
            copyFile(signature, stagedSignature, 0644, kMaxSignatureBytes);
            setOwnerAndMode(stagedSignature, owner, group, 0644);
            syncFile(stagedSignature);
        }
        syncFile(staged);
        // Syncing the folder makes the new names themselves last, which syncing the files alone
        // does not ensure.
        syncDirectory(folder);
        // The source may have changed since the first check, so the verdict that counts is the one
        // on the staged copy.
        validateRecoveryPackage(staged.string(), expectedSHA256, expectedVersion, expectedBundleVersion);
    } catch (...) {
        ::unlink(temporary.c_str());
        ::unlink(staged.c_str());
        ::unlink(stagedSignature.c_str());
        // The failure may come at any step, so all three names are unlinked; one that does not
        // exist is simply skipped. The original error goes on to the caller.
        throw;
    }
    return staged;
}

UpdateInstaller::PriorRelease UpdateInstaller::trustedMissingAppRepairBaseline(const shared::Uuid& transactionID) {
    auto coherence = [] { return UpdateInstallerError::invalidPackageMetadata(kCoherenceError); };
    struct stat info {};
    // The app must be provably absent: anything at the path, even a dangling link, or an error
    // other than ENOENT refuses the repair.
    if (::lstat(locations_.installedAppURL.c_str(), &info) == 0 || errno != ENOENT) throw coherence();

    auto marker = installationGate_.readMarker();
    // Only the open transaction with this very id, started from the "manual" source, may use this
    // repair.
    if (!marker || marker->transactionID != transactionID || marker->source != "manual") throw coherence();

    auto remaining = trustedRemainingRelease(locations_.recoveryAppURL, locations_.canonicalDaemonURL);
    if (!remaining) throw coherence();
    auto actor = trustedDaemonReleaseIdentity(locations_.recoveryActorURL);
    if (!actor) throw coherence();
    // The recovery actor may be newer than the remaining components, but must not be behind them
    // in protocol or release.
    if (actor->recoveryProtocol < remaining->recoveryProtocol) throw coherence();
    const Release remainingRelease{remaining->version, remaining->bundleVersion};
    const Release actorRelease{actor->version, actor->bundleVersion};
    if (!sameOrNewer(actorRelease, remainingRelease)) throw coherence();

    // The receipt joins version and build with a dot: with version 0.0.1, "0.0.1.20260810.67"
    // leaves the build 20260810.67. That build may be newer than the remaining components, never
    // older.
    auto receipt = receiptVersion();
    const std::string prefix = remaining->version + ".";
    if (!receipt || !receipt->starts_with(prefix)) throw coherence();
    const std::string receiptBuild = receipt->substr(prefix.size());
    if (!isDottedNumber(receiptBuild) || !sameOrNewer({remaining->version, receiptBuild}, remainingRelease))
        throw UpdateInstallerError::invalidPackageMetadata(
            "receipt is older than or incompatible with signed repair baseline");

    const bool actorIsSameRelease =
        actor->version == remaining->version && actor->bundleVersion == remaining->bundleVersion;
    // Two different releases naturally have different daemon bytes, so the digests are compared
    // only when version and build are the same.
    if (actorIsSameRelease && sha256(locations_.recoveryActorURL) != remaining->daemonSHA256)
        throw UpdateInstallerError::invalidPackageMetadata("same-release recovery actor differs from signed daemon");
    if (!isRootOnly(locations_.canonicalDaemonURL.parent_path(), true, environment_.privilegedUID))
        throw UpdateInstallerError::invalidPackageMetadata("missing-app repair daemon directory is untrusted");
    if (!isRootOnly(locations_.daemonLaunchDaemonPlistURL, false, environment_.privilegedUID))
        throw UpdateInstallerError::invalidPackageMetadata("missing-app repair service definition is untrusted");

    // The candidate is the release the marker expects. It must be at least as new as the receipt,
    // the actor, the remaining components and, where there is one, the floor.
    const Release candidate{marker->expectedVersion, marker->expectedBundleVersion};
    if (!sameOrNewer(candidate, {remaining->version, receiptBuild}) || !sameOrNewer(candidate, actorRelease))
        throw UpdateInstallerError::downgradeRejected(
            "repair candidate is older than receipt or trusted recovery actor");

    const auto violates = [] {
        return UpdateInstallerError::downgradeRejected(
            "repair candidate violates signed baseline or protected release floor");
    };
    auto floor = loadProtectedReleaseFloor();
    // An lstat error other than ENOENT counts as present, so a floor that cannot be examined
    // refuses the repair instead of being ignored.
    const bool floorPathPresent = ::lstat(locations_.protectedReleaseFloorURL.c_str(), &info) == 0 || errno != ENOENT;
    if (floorPathPresent && !floor) throw violates();
    if (!sameOrNewer(candidate, remainingRelease)) throw violates();
    if (floor && !sameOrNewer(candidate, {floor->version, floor->bundleVersion})) throw violates();
    // Returns the release of the signed components still on disk, not the candidate's or the
    // receipt's.
    return *remaining;
}

}  // namespace quillmar::update
