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
#include "daemon/update/UpdateTrustPolicy.h"
#include "platform/core/WriteAll.h"
#include "platform/security/CodeSignature.h"
#include "platform/security/UniqueFd.h"
#include "shared/Text/UnicodeText.h"
#include "shared/Update/UpdatePackageContents.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::update {
namespace {

using platform::UniqueFd;

constexpr std::size_t kMaxSignatureBytes = 64 * 1024;

std::string trimmed(std::string_view text) {
    return shared::UnicodeText::trimmingWhitespaceAndNewlines(text);
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Opens the package the path rules accepted, once, and makes sure the descriptor is that
// file: a path a user controls may have been changed since it was checked.
UniqueFd openAcceptedPackage(const std::filesystem::path& packagePath) {
    UniqueFd fd(::open(packagePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT) throw UpdateInstallerError::missingPackage();
        if (errno == ELOOP) throw UpdateInstallerError::invalidPackagePath();
        throw UpdateFileError::posix(errno, "failed to open update package " + packagePath.string());
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw UpdateFileError::posix(errno, "failed to inspect update package");
    if (!S_ISREG(info.st_mode) || info.st_size < 1 ||
        static_cast<std::uint64_t>(info.st_size) > UpdatePackageValidator::kMaximumPackageBytes)
        throw UpdateInstallerError::invalidPackagePath();
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd.get());
    ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target ||
        std::string_view(target, static_cast<std::size_t>(length)) != packagePath.string())
        throw UpdateInstallerError::invalidPackagePath();
    return fd;
}

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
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
    copyDescriptor(in.get(), platform::CodeSignature::pathFor(copy));
}

// Where everything after the path rules happens: a copy made from one descriptor into a
// folder only the daemon can write.
void copyPackage(const std::filesystem::path& packagePath, const std::filesystem::path& copy) {
    UniqueFd fd = openAcceptedPackage(packagePath);
    copyDescriptor(fd.get(), copy);
    copySignature(packagePath, copy);
}

}  // namespace

UpdatePackageValidator::UpdatePackageValidator(const UpdateEnvironment& environment, const UpdateLocations& locations,
                                               const shared::SignedCode& signedCode, const UpdateToolRunner& tools,
                                               const UpdateReleaseIdentity& identity)
    : environment_(environment), locations_(locations), signedCode_(signedCode), tools_(tools), identity_(identity) {}

std::filesystem::path UpdatePackageValidator::normalizedPackagePath(std::string_view path) const {
    const std::string text = trimmed(path);
    if (text.empty()) throw UpdateInstallerError::invalidPackagePath();
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::absolute(text, error).lexically_normal();
    if (error) throw UpdateInstallerError::invalidPackagePath();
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
                                         if (!real.ends_with('/')) real += '/';
                                         return normalized.starts_with(real);
                                     });
    if (!allowed) throw UpdateInstallerError::invalidPackagePath();

    struct stat info {};
    if (::stat(normalized.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw UpdateInstallerError::missingPackage();
        throw UpdateFileError::posix(errno, "failed to read the attributes of " + normalized);
    }
    if (S_ISDIR(info.st_mode)) throw UpdateInstallerError::missingPackage();
    if (!S_ISREG(info.st_mode) || info.st_size < 1 || static_cast<std::uint64_t>(info.st_size) > kMaximumPackageBytes)
        throw UpdateInstallerError::invalidPackagePath();
    return resolved;
}

PackageMetadata UpdatePackageValidator::packageMetadata(const std::filesystem::path& packagePath) const {
    const std::filesystem::path work = temporaryFolder("quillmar-update-inspect-");
    UpdateFiles::RemoveOnExit cleanup(work);
    using Contents = shared::UpdatePackageContents;
    const auto inspection = Contents::inspect(
        packagePath, work, [this](const std::filesystem::path& package, const std::filesystem::path& into) {
            auto expansion =
                tools_.runAllowingFailure("/usr/sbin/pkgutil", {"--expand-full", package.string(), into.string()},
                                          std::nullopt, UpdateToolRunner::kToolTimeoutSeconds);
            return Contents::ToolResult{expansion.exitCode, expansion.combinedOutput};
        });
    switch (inspection.failure) {
        case Contents::Failure::none:
            break;
        case Contents::Failure::expansionFailed:
            throw UpdateInstallerError::invalidPackageMetadata(inspection.detail);
        case Contents::Failure::packageInfoUnreadable:
            throw UpdateInstallerError::installerLaunchFailed("PackageInfo unreadable: " +
                                                              std::string(std::strerror(inspection.errorNumber)));
        case Contents::Failure::packageInfoMalformed:
            throw UpdateInstallerError::installerLaunchFailed("PackageInfo is not a JSON object");
        case Contents::Failure::packageInfoIncomplete:
            throw UpdateInstallerError::invalidPackageMetadata("PackageInfo identifier/version missing");
        case Contents::Failure::appInfoUnreadable:
            UpdateReleaseIdentity::throwAppInfoFailure(inspection.appFailure, inspection.errorNumber,
                                                       inspection.detail);
    }
    const Contents& contents = *inspection.contents;
    if (contents.app.version.empty() || contents.app.bundleVersion.empty())
        throw UpdateInstallerError::invalidPackageMetadata("app version fields missing");

    PackageMetadata metadata;
    metadata.packageID = contents.packageIdentifier;
    metadata.packageVersion = contents.packageVersion;
    metadata.version = contents.app.version;
    metadata.bundleVersion = contents.app.bundleVersion;
    metadata.appBundleID = contents.app.identifier;
    metadata.daemonSHA256 = UpdateReleaseIdentity::sha256(contents.daemonProgram);
    if (metadata.appBundleID != UpdateIdentifiers::kAppBundleIdentifier)
        throw UpdateInstallerError::packageIdentityRejected("unexpected app bundle identifier");
    switch (contents.appTrust(signedCode_)) {
        case Contents::AppTrust::trusted:
            return metadata;
        case Contents::AppTrust::signatureInvalid:
            throw UpdateInstallerError::packageIdentityRejected("embedded app signature invalid");
        case Contents::AppTrust::identityMismatch:
            break;
    }
    throw UpdateInstallerError::packageIdentityRejected("embedded app identity or hardened runtime invalid");
}

ValidatedArtifact UpdatePackageValidator::validatePackageArtifact(std::string_view path,
                                                                  std::string_view expectedSHA256,
                                                                  std::string_view expectedVersion,
                                                                  std::string_view expectedBundleVersion) const {
    const std::filesystem::path packagePath = normalizedPackagePath(path);
    const std::string expected = UpdateFiles::lowercase(trimmed(expectedSHA256));
    if (!UpdateTrustPolicy::isLowercaseHexDigest(expected)) throw UpdateInstallerError::invalidChecksum();

    const std::filesystem::path work = temporaryFolder("quillmar-update-verify-");
    UpdateFiles::RemoveOnExit cleanup(work);
    const std::filesystem::path copy = work / packagePath.filename();
    copyPackage(packagePath, copy);

    const std::string actual = UpdateReleaseIdentity::sha256(copy);
    if (actual != expected) throw UpdateInstallerError::checksumMismatch(expected, actual);

    auto assessment = tools_.runAllowingFailure("/usr/sbin/spctl", {"-a", "-vv", "-t", "install", copy.string()},
                                                std::nullopt, UpdateToolRunner::kToolTimeoutSeconds);
    if (assessment.exitCode != 0 || !contains(assessment.combinedOutput, "accepted") ||
        !contains(assessment.combinedOutput, "Notarized Developer ID"))
        throw UpdateInstallerError::spctlRejected(assessment.combinedOutput);

    auto signature = tools_.runAllowingFailure("/usr/sbin/pkgutil", {"--check-signature", copy.string()}, std::nullopt,
                                               UpdateToolRunner::kToolTimeoutSeconds);
    if (signature.exitCode != 0) throw UpdateInstallerError::signatureRejected(signature.combinedOutput);
    if (!UpdateTrustPolicy::hasExpectedInstallerIdentity(assessment.combinedOutput, signature.combinedOutput,
                                                         UpdateIdentifiers::kTeamIdentifier))
        throw UpdateInstallerError::signatureRejected(signature.combinedOutput);

    PackageMetadata metadata = packageMetadata(copy);
    if (metadata.packageID != UpdateIdentifiers::kInstallerPackageIdentifier ||
        metadata.appBundleID != UpdateIdentifiers::kAppBundleIdentifier)
        throw UpdateInstallerError::packageIdentityRejected("package=" + metadata.packageID +
                                                            ", app=" + metadata.appBundleID);
    const std::string expectedPackageVersion = std::string(expectedVersion) + "." + std::string(expectedBundleVersion);
    if (metadata.version != expectedVersion || metadata.bundleVersion != expectedBundleVersion ||
        metadata.packageVersion != expectedPackageVersion)
        throw UpdateInstallerError::manifestVersionMismatch(
            "manifest=" + std::string(expectedVersion) + " (" + std::string(expectedBundleVersion) +
            "), package=" + metadata.version + " (" + metadata.bundleVersion + "), receipt=" + metadata.packageVersion);

    UpdatePackageValidation validation{packagePath.string(),    actual,
                                       metadata.version,        metadata.bundleVersion,
                                       metadata.daemonSHA256,   assessment.combinedOutput,
                                       signature.combinedOutput};
    return ValidatedArtifact{std::move(validation), std::move(metadata)};
}

UpdatePackageValidation UpdatePackageValidator::validatePackage(std::string_view path, std::string_view expectedSHA256,
                                                                std::string_view expectedVersion,
                                                                std::string_view expectedBundleVersion) const {
    ValidatedArtifact artifact = validatePackageArtifact(path, expectedSHA256, expectedVersion, expectedBundleVersion);
    requireNewerThanInstalled({artifact.validation.version, artifact.validation.bundleVersion});
    return artifact.validation;
}

void UpdatePackageValidator::requireNewerThanInstalled(const AppVersion& candidate) const {
    AppVersion installed = identity_.trustedInstalledAppVersion();
    if (!UpdateTrustPolicy::isStrictlyNewer(candidate.version, candidate.bundleVersion, installed.version,
                                            installed.bundleVersion))
        throw UpdateInstallerError::downgradeRejected("candidate=" + candidate.version + " (" +
                                                      candidate.bundleVersion + "), installed=" + installed.version +
                                                      " (" + installed.bundleVersion + ")");
}

std::filesystem::path UpdatePackageValidator::stageRootOwnedCopy(std::string_view path) const {
    const std::filesystem::path packagePath = normalizedPackagePath(path);
    UpdateFiles::createFolder(locations_.rootStagingDirectory, 0700);
    const std::filesystem::path destination =
        locations_.rootStagingDirectory / ("Quillmar-" + shared::Uuid::random().string() + ".pkg");
    try {
        copyPackage(packagePath, destination);
    } catch (...) {
        // A half-made copy is of no use to anyone; the folder stays.
        ::unlink(destination.c_str());
        ::unlink(platform::CodeSignature::pathFor(destination).c_str());
        throw;
    }
    if (::chmod(destination.c_str(), 0600) != 0)
        throw UpdateFileError::posix(errno, "failed to set the mode of " + destination.string());
    return destination;
}

std::filesystem::path UpdatePackageValidator::temporaryFolder(std::string_view prefix) const {
    std::filesystem::path folder =
        environment_.temporaryDirectory / (std::string(prefix) + shared::Uuid::random().string());
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw UpdateFileError::posix(errno, "failed to create work folder " + folder.string());
    return folder;
}

}  // namespace quillmar::update
