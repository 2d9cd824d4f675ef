/*
 * Decides whether an update package may be used and makes the copies that the decision rests on.
 * validatePackageArtifact settles the path, copies the package and its signature into a fresh work
 * folder and runs the shared release check on that copy; validatePackage then also compares the
 * result with the installed release. throwRefusal turns a refusing verdict into an exception, so
 * the code after it can use the verdict's metadata. packageMetadata inspects a package where it
 * lies, and stageRootOwnedCopy keeps a copy in the staging folder without running the release
 * check.
 */
#include "daemon/update/UpdatePackageValidator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "daemon/update/UpdateFileError.h"
#include "daemon/update/UpdateFiles.h"
#include "daemon/update/UpdateIdentifiers.h"
#include "daemon/update/UpdateInstallerError.h"
#include "platform/core/WriteAll.h"
#include "platform/security/CodeSignature.h"
#include "platform/security/UniqueFd.h"
#include "shared/Text/UnicodeText.h"
#include "shared/Update/ReleasePackageCheck.h"
#include "shared/Update/UpdatePackageContents.h"
#include "shared/Update/UpdateTrustPolicy.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::update {
namespace {

using platform::UniqueFd;

constexpr std::size_t kMaxSignatureBytes = 64 * 1024;

std::string trimmed(std::string_view text) {
    return shared::UnicodeText::trimmingWhitespaceAndNewlines(text);
}

// Opens the package the path rules accepted, once, and makes sure the descriptor is that
// file: a path a user controls may have been changed since it was checked.
UniqueFd openAcceptedPackage(const std::filesystem::path& packagePath) {
    // O_NOFOLLOW guards only the last part of the path and fails with ELOOP if that is a link.
    // O_NONBLOCK keeps a FIFO put in the package's place from blocking the daemon before the file
    // type is checked.
    UniqueFd fd(::open(packagePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT) throw UpdateInstallerError::missingPackage();
        if (errno == ELOOP) throw UpdateInstallerError::invalidPackagePath();
        throw UpdateFileError::posix(errno, "failed to open update package " + packagePath.string());
    }
    struct stat info {};
    // The type and size are taken from the descriptor, not the path, so they describe the very
    // file that will be copied.
    if (::fstat(fd.get(), &info) != 0) throw UpdateFileError::posix(errno, "failed to inspect update package");
    if (!S_ISREG(info.st_mode) || info.st_size < 1 ||
        static_cast<std::uint64_t>(info.st_size) > UpdatePackageValidator::kMaximumPackageBytes)
        throw UpdateInstallerError::invalidPackagePath();
    char target[4096];
    // The kernel's own name for the open file reveals a parent folder swapped for a link. If
    // /home/u/d now points to /srv, opening /home/u/d/a.pkg succeeds, but this link reads
    // /srv/a.pkg and the comparison refuses it.
    const std::string link = "/proc/self/fd/" + std::to_string(fd.get());
    ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    // readlink cuts a long name short without an error and adds no terminator, so a completely
    // filled buffer is treated as a truncated name and refused.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target ||
        std::string_view(target, static_cast<std::size_t>(length)) != packagePath.string())
        throw UpdateInstallerError::invalidPackagePath();
    return fd;
}

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
    // EIO stands in when the write failed without setting errno, so that the error does not carry
    // code 0, which means success.
    if (!platform::writeAll(fd, bytes))
        throw UpdateFileError::posix(errno ? errno : EIO, "failed to write " + path.string());
}

// Copies the open file into a new file (created exclusively, mode 0600) and flushes it.
void copyDescriptor(int from, const std::filesystem::path& to) {
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) throw UpdateFileError::posix(errno, "failed to create " + to.string());
    char buffer[1 << 16];
    off_t offset = 0;
    for (;;) {
        // Reading at an explicit offset leaves the descriptor's own position alone, and an
        // interrupted read is repeated at the same place. With full reads, a file of 150000 bytes
        // arrives as 65536, 65536 and 18928 bytes, then 0 ends the loop.
        ssize_t got = ::pread(from, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw UpdateFileError::posix(errno, "failed to read update package");
        if (got == 0) break;
        writeAll(out.get(), std::string_view(buffer, static_cast<std::size_t>(got)), to);
        offset += got;
    }
    if (::fsync(out.get()) != 0) throw UpdateFileError::posix(errno, "failed to flush " + to.string());
}

// The detached signature travels with the copy. It is small and vouches for itself, so a
// missing or odd one is simply not copied: the signature checks then refuse the package.
void copySignature(const std::filesystem::path& package, const std::filesystem::path& copy) {
    const auto source = platform::CodeSignature::pathFor(package);
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    if (!in || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > kMaxSignatureBytes)
        return;
    // The signature is named after the copy, not the original, so that checks run on the copy find
    // it. Once a suitable signature has been opened, a failure to copy it does throw.
    copyDescriptor(in.get(), platform::CodeSignature::pathFor(copy));
}

// Where everything after the path rules happens: a copy made from one descriptor into a
// folder only the daemon can write.
void copyPackage(const std::filesystem::path& packagePath, const std::filesystem::path& copy) {
    // The package comes first: if it is refused, no signature file is created.
    UniqueFd fd = openAcceptedPackage(packagePath);
    copyDescriptor(fd.get(), copy);
    copySignature(packagePath, copy);
}

// The installer's error for each refusal of the shared checks.
void throwRefusal(const shared::ReleasePackageCheck::Verdict& verdict, const std::string& expectedSHA256 = {}) {
    using Refusal = shared::ReleasePackageCheck::Refusal;
    using Contents = shared::UpdatePackageContents;
    const auto& inspection = verdict.inspection;
    // Returns only for Refusal::none. Every other path throws, either in its case or at the final
    // statement, so callers may read the verdict's metadata straight after this call.
    switch (verdict.refusal) {
        case Refusal::none:
            return;
        case Refusal::unreadable:
            throw UpdateFileError::posix(verdict.errorNumber, verdict.detail);
        case Refusal::checksumMismatch:
            throw UpdateInstallerError::checksumMismatch(expectedSHA256, verdict.sha256);
        case Refusal::assessmentRejected:
            throw UpdateInstallerError::spctlRejected(verdict.assessmentOutput);
        case Refusal::signatureRejected:
            throw UpdateInstallerError::signatureRejected(verdict.signatureOutput);
        case Refusal::contentsUnreadable:
            // An unreadable package without a specific failure is treated like a failed expansion.
            // The app's Info failures are handed to UpdateReleaseIdentity, which has its own
            // errors for them.
            switch (inspection.failure) {
                case Contents::Failure::none:
                case Contents::Failure::expansionFailed:
                    throw UpdateInstallerError::invalidPackageMetadata(inspection.detail);
                case Contents::Failure::packageInfoUnreadable:
                    throw UpdateInstallerError::installerLaunchFailed(
                        "PackageInfo unreadable: " + std::string(std::strerror(inspection.errorNumber)));
                case Contents::Failure::packageInfoMalformed:
                    throw UpdateInstallerError::installerLaunchFailed("PackageInfo is not a JSON object");
                case Contents::Failure::packageInfoIncomplete:
                    throw UpdateInstallerError::invalidPackageMetadata("PackageInfo identifier/version missing");
                case Contents::Failure::appInfoUnreadable:
                    UpdateReleaseIdentity::throwAppInfoFailure(inspection.appFailure, inspection.errorNumber,
                                                               inspection.detail);
            }
            break;
        case Refusal::appVersionMissing:
            throw UpdateInstallerError::invalidPackageMetadata(verdict.detail);
        case Refusal::daemonProgramUnreadable:
            // A daemon program that is absent from the package gets the noSuchFile error; other
            // read failures keep their errno.
            if (verdict.errorNumber == ENOENT)
                throw UpdateFileError::file(UpdateFileError::noSuchFile, "no such file: " + verdict.detail);
            throw UpdateFileError::posix(verdict.errorNumber, verdict.detail);
        case Refusal::appIdentifierRejected:
        case Refusal::appSignatureInvalid:
        case Refusal::appIdentityMismatch:
        case Refusal::packageIdentityRejected:
            throw UpdateInstallerError::packageIdentityRejected(verdict.detail);
        case Refusal::versionMismatch:
            throw UpdateInstallerError::manifestVersionMismatch(verdict.detail);
    }
    // Catches a verdict that no case above has turned into an exception, so that an unforeseen
    // refusal cannot pass for acceptance.
    throw UpdateInstallerError::invalidPackageMetadata(verdict.detail);
}

}  // namespace

UpdatePackageValidator::UpdatePackageValidator(const UpdateEnvironment& environment, const UpdateLocations& locations,
                                               const shared::SignedCode& signedCode, const UpdateToolRunner& tools,
                                               const UpdateReleaseIdentity& identity)
    : environment_(environment), locations_(locations), signedCode_(signedCode), tools_(tools), identity_(identity) {}

// Turns the caller's text into the one path form used from here on, then applies the rules on
// suffix, folder, type and size. The result must be canonical because openAcceptedPackage compares
// it character by character with the kernel's name for the open file.
std::filesystem::path UpdatePackageValidator::normalizedPackagePath(std::string_view path) const {
    const std::string text = trimmed(path);
    if (text.empty()) throw UpdateInstallerError::invalidPackagePath();
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::absolute(text, error).lexically_normal();
    if (error) throw UpdateInstallerError::invalidPackagePath();
    // Links are resolved before the prefix test, so a link below an allowed folder is judged by
    // where it leads. weakly_canonical tolerates missing trailing parts, which leaves a missing
    // file to be reported by the stat below. On an error the lexical form is kept:
    // "/tmp/a/../b.pkg" is then "/tmp/b.pkg".
    if (auto canonical = std::filesystem::weakly_canonical(resolved, error); !error) resolved = canonical;
    const std::string normalized = resolved.string();

    if (!normalized.ends_with(".pkg")) throw UpdateInstallerError::invalidPackagePath();
    const bool allowed = std::any_of(locations_.allowedPackagePrefixes.begin(), locations_.allowedPackagePrefixes.end(),
                                     [&](const std::string& prefix) {
                                         if (normalized.starts_with(prefix)) return true;
                                         // The prefix itself may pass through a link (a host root below one).
                                         std::error_code ignored;
                                         auto real = std::filesystem::weakly_canonical(prefix, ignored).string();
                                         if (ignored || real.empty()) return false;
                                         // Canonicalising may drop the closing slash; without it,
                                         // "/var/folders" would also match "/var/folders2/a.pkg".
                                         if (!real.ends_with('/')) real += '/';
                                         return normalized.starts_with(real);
                                     });
    if (!allowed) throw UpdateInstallerError::invalidPackagePath();

    struct stat info {};
    if (::stat(normalized.c_str(), &info) != 0) {
        // ENOTDIR means that a parent in the path is a plain file, so the package cannot exist
        // there and counts as missing, as a folder in its place does below.
        if (errno == ENOENT || errno == ENOTDIR) throw UpdateInstallerError::missingPackage();
        throw UpdateFileError::posix(errno, "failed to read the attributes of " + normalized);
    }
    if (S_ISDIR(info.st_mode)) throw UpdateInstallerError::missingPackage();
    if (!S_ISREG(info.st_mode) || info.st_size < 1 || static_cast<std::uint64_t>(info.st_size) > kMaximumPackageBytes)
        throw UpdateInstallerError::invalidPackagePath();
    return resolved;
}

shared::ReleasePackageCheck UpdatePackageValidator::check() const {
    // The callback captures this object, so the returned check must not outlive the validator. It
    // passes on both the exit code and the output, leaving the judgement of a tool's result to the
    // check.
    return shared::ReleasePackageCheck(signedCode_, [this](const std::string& tool,
                                                           const std::vector<std::string>& arguments) {
        auto result = tools_.runAllowingFailure(tool, arguments, std::nullopt, UpdateToolRunner::kToolTimeoutSeconds);
        return shared::ReleasePackageCheck::ToolResult{result.exitCode, result.combinedOutput};
    });
}

PackageMetadata UpdatePackageValidator::packageMetadata(const std::filesystem::path& packagePath) const {
    const std::filesystem::path work = temporaryFolder("quillmar-update-inspect-");
    // Set up as soon as the folder exists, so that a refusal thrown below does not skip the
    // cleanup.
    UpdateFiles::RemoveOnExit cleanup(work);
    // Only the contents are inspected, in place: no expected digest or version takes part, so a
    // result from here says what the package claims, not that it passed verification.
    const auto verdict = check().contents(packagePath, work);
    throwRefusal(verdict);
    return *verdict.metadata;
}

ValidatedArtifact UpdatePackageValidator::validatePackageArtifact(std::string_view path,
                                                                  std::string_view expectedSHA256,
                                                                  std::string_view expectedVersion,
                                                                  std::string_view expectedBundleVersion) const {
    const std::filesystem::path packagePath = normalizedPackagePath(path);
    // Surrounding whitespace and capital letters are accepted in the expected digest and evened
    // out here, before the format test and the later comparison. A malformed digest is refused
    // before anything is copied.
    const std::string expected = UpdateFiles::lowercase(trimmed(expectedSHA256));
    if (!shared::UpdateTrustPolicy::isLowercaseHexDigest(expected)) throw UpdateInstallerError::invalidChecksum();

    const std::filesystem::path work = temporaryFolder("quillmar-update-verify-");
    UpdateFiles::RemoveOnExit cleanup(work);
    // The copy keeps the package's file name. That name ends in ".pkg", so it cannot clash with
    // the "inspect" folder made beside it.
    const std::filesystem::path copy = work / packagePath.filename();
    copyPackage(packagePath, copy);
    const std::filesystem::path inspect = work / "inspect";
    if (::mkdir(inspect.c_str(), 0700) != 0)
        throw UpdateFileError::posix(errno, "failed to create work folder " + inspect.string());

    // The check is given the copy, so changes made to the original from now on cannot affect the
    // verdict.
    const auto verdict = check().verify(copy, expected, expectedVersion, expectedBundleVersion, inspect);
    throwRefusal(verdict, expected);
    PackageMetadata metadata = *verdict.metadata;
    // The path reported is that of the original package; the copy is only temporary and lies in
    // the work folder.
    UpdatePackageValidation validation{packagePath.string(),   verdict.sha256,        metadata.version,
                                       metadata.bundleVersion, metadata.daemonSHA256, verdict.assessmentOutput,
                                       verdict.signatureOutput};
    return ValidatedArtifact{std::move(validation), std::move(metadata)};
}

UpdatePackageValidation UpdatePackageValidator::validatePackage(std::string_view path, std::string_view expectedSHA256,
                                                                std::string_view expectedVersion,
                                                                std::string_view expectedBundleVersion) const {
    ValidatedArtifact artifact = validatePackageArtifact(path, expectedSHA256, expectedVersion, expectedBundleVersion);
    // The comparison uses the versions read from the package, not the caller's expected ones, and
    // runs only once the package has passed the release check.
    requireNewerThanInstalled({artifact.validation.version, artifact.validation.bundleVersion});
    return artifact.validation;
}

void UpdatePackageValidator::requireNewerThanInstalled(const AppVersion& candidate) const {
    AppVersion installed = identity_.trustedInstalledAppVersion();
    // Version and bundle version are compared together. A refusal names both sides, for example
    // "candidate=2.0 (200), installed=2.1 (210)".
    if (!shared::UpdateTrustPolicy::isStrictlyNewer(candidate.version, candidate.bundleVersion, installed.version,
                                                    installed.bundleVersion))
        throw UpdateInstallerError::downgradeRejected("candidate=" + candidate.version + " (" +
                                                      candidate.bundleVersion + "), installed=" + installed.version +
                                                      " (" + installed.bundleVersion + ")");
}

// Applies the path rules and copies, nothing more: digest, signature and version are not looked at
// here. The staging folder is among the allowed prefixes, so the returned path can itself be given
// to validatePackageArtifact.
std::filesystem::path UpdatePackageValidator::stageRootOwnedCopy(std::string_view path) const {
    const std::filesystem::path packagePath = normalizedPackagePath(path);
    UpdateFiles::createFolder(locations_.rootStagingDirectory, 0700);
    // A random name lets several staged packages lie side by side; copyDescriptor refuses to write
    // to a name that exists.
    const std::filesystem::path destination =
        locations_.rootStagingDirectory / ("Quillmar-" + shared::Uuid::random().string() + ".pkg");
    try {
        copyPackage(packagePath, destination);
    } catch (...) {
        // A half-made copy is of no use to anyone; the folder stays.
        ::unlink(destination.c_str());
        ::unlink(platform::CodeSignature::pathFor(destination).c_str());
        // The unlink results are ignored, since either file may not have been created yet, and the
        // caller receives the original error.
        throw;
    }
    // The mode given at creation is reduced by the process's umask; setting it again makes it
    // exactly 0600.
    if (::chmod(destination.c_str(), 0600) != 0)
        throw UpdateFileError::posix(errno, "failed to set the mode of " + destination.string());
    return destination;
}

std::filesystem::path UpdatePackageValidator::temporaryFolder(std::string_view prefix) const {
    std::filesystem::path folder =
        environment_.temporaryDirectory / (std::string(prefix) + shared::Uuid::random().string());
    // mkdir fails if the name exists, so the caller gets a new, empty folder that is closed to
    // other users from the start. It creates no parents: the temporary directory must already be
    // there.
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw UpdateFileError::posix(errno, "failed to create work folder " + folder.string());
    return folder;
}

}  // namespace quillmar::update
