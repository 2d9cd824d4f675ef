/*
 * Checks update packages for the recovery app and copies accepted ones into the recovery packages
 * folder. Validation runs the package checks first and then compares the package's release with a
 * baseline, taken from the protected floor or else from the installed app. Staging validates the
 * source, prepares the folders, copies the package under a temporary name, renames it, adds the
 * detached signature and validates the result again. Failures are reported by exception, and a
 * failure once copying has begun removes the files made so far.
 */
#include "daemon/update/RecoveryPackageStaging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "daemon/update/UpdateFileError.h"
#include "daemon/update/UpdateFiles.h"
#include "daemon/update/UpdateInstallerError.h"
#include "platform/core/WriteAll.h"
#include "platform/security/CodeSignature.h"
#include "platform/security/UniqueFd.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::update {
namespace {

using platform::UniqueFd;

constexpr std::size_t kMaxSignatureBytes = 64 * 1024;

// Copies one regular file of at most limit bytes into a new file. It neither syncs nor removes a
// partial copy; the caller does both.
void copyFile(const std::filesystem::path& from, const std::filesystem::path& to, mode_t mode, std::size_t limit) {
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from hanging on a FIFO before the type check below can reject it.
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!in) throw UpdateFileError::posix(errno, "failed to open " + from.string());
    struct stat info {};
    // Type and size are read from the open descriptor, so they describe the file that is about to
    // be read even if the path is replaced meanwhile. A file of exactly limit bytes passes.
    if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > limit)
        throw UpdateInstallerError::invalidPackagePath();
    // O_EXCL makes an existing target an error instead of overwriting it. The mode given here is
    // still reduced by the umask, which is why callers set it again afterwards.
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out) throw UpdateFileError::posix(errno, "failed to create " + to.string());
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw UpdateFileError::posix(errno, "failed to read " + from.string());
        if (got == 0) break;
        // A failed write may leave errno at zero, and EIO then stands in so that the error never
        // carries the code for success.
        if (!platform::writeAll(out.get(), std::string_view(buffer, static_cast<std::size_t>(got))))
            throw UpdateFileError::posix(errno ? errno : EIO, "failed to write " + to.string());
    }
}

void setOwnerAndMode(const std::filesystem::path& path, uid_t owner, gid_t group, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0)
        throw UpdateFileError::posix(errno, "failed to set the mode of " + path.string());
    if (::chown(path.c_str(), owner, group) != 0)
        throw UpdateFileError::posix(errno, "failed to set the owner of " + path.string());
}

// The recovery app reads the staged package as its user, below the daemon's data folder. That
// folder keeps its owner and what it lets others list or change: at most the right to pass
// through it by name is added, so the package folder (and nothing not readable on its own)
// can be reached.
void letOthersReachRecoveryPackages(const std::filesystem::path& dataFolder) {
    // lstat does not follow links, so a symbolic link in place of the data folder is refused below
    // as not being a folder.
    struct stat info {};
    if (::lstat(dataFolder.c_str(), &info) != 0) {
        if (errno != ENOENT) throw UpdateFileError::posix(errno, "failed to read " + dataFolder.string());
        // Mode 0711 lets others pass through to a known name but not list the folder.
        UpdateFiles::createFolder(dataFolder, 0711);
        return;
    }
    if (!S_ISDIR(info.st_mode)) throw UpdateFileError::posix(ENOTDIR, "not a folder: " + dataFolder.string());
    const mode_t passable = info.st_mode | S_IXGRP | S_IXOTH;
    // Only the permission bits are compared and written, as st_mode also holds the file type. A
    // folder at 0700 becomes 0711 and one at 0750 becomes 0751, while 0755 already has both bits
    // and is left untouched.
    if ((passable & 07777) != (info.st_mode & 07777) && ::chmod(dataFolder.c_str(), passable & 07777) != 0)
        throw UpdateFileError::posix(errno, "failed to set the mode of " + dataFolder.string());
}

}  // namespace

RecoveryPackageStaging::RecoveryPackageStaging(const UpdateEnvironment& environment, const UpdateLocations& locations,
                                               const UpdatePackageValidator& packages,
                                               const UpdateReleaseIdentity& identity,
                                               const UpdateReleaseFloor& releaseFloor)
    : environment_(environment),
      locations_(locations),
      packages_(packages),
      identity_(identity),
      releaseFloor_(releaseFloor) {}

UpdatePackageValidation RecoveryPackageStaging::validateRecoveryPackage(std::string_view path,
                                                                        std::string_view expectedSHA256,
                                                                        std::string_view expectedVersion,
                                                                        std::string_view expectedBundleVersion) const {
    UpdatePackageValidation validation =
        packages_.validatePackageArtifact(path, expectedSHA256, expectedVersion, expectedBundleVersion).validation;
    AppVersion baseline;
    if (auto floor = releaseFloor_.loadProtectedReleaseFloor()) {
        baseline = {floor->version, floor->bundleVersion};
    } else if (UpdateFiles::exists(locations_.protectedReleaseFloorURL)) {
        // A floor file that exists but cannot be loaded must not be treated as absent: falling
        // back to the installed app could accept a release below the recorded floor.
        throw UpdateInstallerError::invalidPackageMetadata("protected release floor is unreadable");
    } else {
        try {
            baseline = identity_.trustedInstalledAppVersion();
        } catch (const std::exception&) {
            // No floor and no trustworthy app: nothing to stay above.
            return validation;
        }
    }
    if (UpdateReleaseFloor::releaseSatisfiesFloor(validation.version, validation.bundleVersion, baseline.version,
                                                  baseline.bundleVersion))
        return validation;
    throw UpdateInstallerError::downgradeRejected("candidate=" + validation.version + " (" + validation.bundleVersion +
                                                  "), protected=" + baseline.version + " (" + baseline.bundleVersion +
                                                  ")");
}

std::filesystem::path RecoveryPackageStaging::stageVerifiedRecoveryPackage(
    std::string_view path, std::string_view expectedSHA256, std::string_view expectedVersion,
    std::string_view expectedBundleVersion) const {
    if (!environment_.runsPrivileged()) throw UpdateInstallerError::invalidPackagePath();
    // The result is dropped because a refusal arrives as an exception. This happens before any
    // folder is created or changed.
    validateRecoveryPackage(path, expectedSHA256, expectedVersion, expectedBundleVersion);

    const std::filesystem::path& folder = locations_.recoveryPackageDirectory;
    const uid_t owner = environment_.privilegedUID;
    const gid_t group = environment_.privilegedGID;
    letOthersReachRecoveryPackages(folder.parent_path());
    UpdateFiles::createFolder(folder, 0755);
    // Owner and mode are set whatever createFolder left, so a folder from an earlier run ends up
    // the same as a new one.
    setOwnerAndMode(folder, owner, group, 0755);
    const std::filesystem::path source = packages_.normalizedPackagePath(path);

    // A random id gives every staging its own names. Both names lie in one folder, which lets the
    // rename publish the package in a single step within one file system.
    const std::string id = UpdateFiles::lowercase(shared::Uuid::random().string());
    const std::filesystem::path temporary = folder / (".Quillmar-" + id + ".tmp");
    const std::filesystem::path staged = folder / ("Quillmar-" + id + ".pkg");
    // The package's detached signature goes with it, or the copy could not be checked again.
    const std::filesystem::path stagedSignature = platform::CodeSignature::pathFor(staged);
    try {
        // The copy stays at 0600 until it is complete and renamed; others can read it only after
        // the chmod to 0644.
        copyFile(source, temporary, 0600, UpdatePackageValidator::kMaximumPackageBytes);
        setOwnerAndMode(temporary, owner, group, 0600);
        // The contents are synced before the rename, so that after a crash the final name does not
        // stand for data that never reached the disk.
        UpdateFiles::syncFile(temporary);
        if (::rename(temporary.c_str(), staged.c_str()) != 0)
            throw UpdateFileError::posix(errno, "failed to publish " + staged.string());
        if (::chmod(staged.c_str(), 0644) != 0)
            throw UpdateFileError::posix(errno, "failed to set the mode of " + staged.string());
        const std::filesystem::path signature = platform::CodeSignature::pathFor(source);
        // A missing signature is no error at this point; the validation of the staged copy below
        // decides whether the package passes without one.
        if (UpdateFiles::exists(signature)) {
            copyFile(signature, stagedSignature, 0644, kMaxSignatureBytes);
            setOwnerAndMode(stagedSignature, owner, group, 0644);
            UpdateFiles::syncFile(stagedSignature);
        }
        // The mode changed after the first sync, so the file is synced again. Syncing the folder
        // then makes the new names durable.
        UpdateFiles::syncFile(staged);
        UpdateFiles::syncDirectory(folder);
        // The source may have changed between its check and the copy, so the verdict that counts
        // is the one on the staged file.
        validateRecoveryPackage(staged.string(), expectedSHA256, expectedVersion, expectedBundleVersion);
    } catch (...) {
        ::unlink(temporary.c_str());
        ::unlink(staged.c_str());
        ::unlink(stagedSignature.c_str());
        // The unlink results are ignored because, depending on the step that failed, some of the
        // three files do not exist. The original exception goes on to the caller.
        throw;
    }
    return staged;
}

}  // namespace quillmar::update
