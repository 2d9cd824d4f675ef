/*
 * Decides whether a downloaded package may be handed on, and hashes files for callers that compare
 * digests. locallyTrustedPackage works from the outside in: the system tools judge the package
 * file, then packageContentsMatch expands it into a private folder, compares its identifiers and
 * versions with the manifest, and ends with the signatures of the app and the daemon inside. The
 * manifest's digest is not compared on this path; sha256 is a separate call. Tool runs go through
 * the shared RecoveryProcessRunner, whose failures arrive as non-zero exit codes and so count as
 * refusals.
 */
#include "recovery/Core/RecoveryPackageTrust.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/security/Sha256.h"
#include "platform/security/UniqueFd.h"
#include "recovery/Core/RecoveryPrivateFolder.h"
#include "shared/Text/UnicodeText.h"
#include "shared/Update/ReleaseIdentifiers.h"
#include "shared/Update/UpdatePackageContents.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::recovery {
namespace {

using shared::ReleaseIdentifiers;
using shared::UpdatePackageContents;

std::string trimmed(std::string_view text) {
    return shared::UnicodeText::trimmingWhitespaceAndNewlines(text);
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

RecoveryPackageTrust::RecoveryPackageTrust(const RecoveryProcessRunner& processes, const shared::SignedCode& signedCode,
                                           std::filesystem::path temporaryFolder)
    : processes_(processes), signedCode_(signedCode), temporaryFolder_(std::move(temporaryFolder)) {}

std::string RecoveryPackageTrust::sha256(const std::filesystem::path& file) {
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    platform::Sha256 digest;
    std::string chunk(kHashingChunkBytes, '\0');
    for (;;) {
        ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
        // A signal that interrupts the read is no file error; the same chunk is simply asked for
        // again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
        if (got == 0) break;
        // A read may fill only part of the chunk, so just the bytes received are hashed; the rest
        // of the buffer still holds older data.
        digest.update(chunk.data(), static_cast<std::size_t>(got));
    }
    return digest.finishHex();
}

bool RecoveryPackageTrust::trustedApplication(const std::filesystem::path& app, std::string_view identifier) const {
    const shared::SignedCode::Verdict verdict = signedCode_.verifyBundle(app);
    // The short circuit matters: the identity is dereferenced only for a valid verdict.
    return verdict.valid &&
           shared::SignedCode::names(*verdict.identity, identifier, ReleaseIdentifiers::kTeamIdentifier);
}

bool RecoveryPackageTrust::trustedDaemon(const std::filesystem::path& program) const {
    const platform::SignatureCheck check = signedCode_.verifyProgram(program);
    return check.valid() && shared::SignedCode::names(*check.identity, ReleaseIdentifiers::kDaemonIdentifier,
                                                      ReleaseIdentifiers::kTeamIdentifier);
}

bool RecoveryPackageTrust::locallyTrustedPackage(const std::filesystem::path& package,
                                                 const RecoveryReleaseManifest& manifest) const {
    const std::string path = package.string();
    const auto assessment = processes_.runProcess("/usr/sbin/spctl", {"-a", "-vv", "-t", "install", path}, 60);
    // Exit code and both texts are all required. Notarization shows only in the source text of the
    // assessment, so a package accepted on another ground is refused here. Output that was not
    // UTF-8 arrives empty and fails too.
    if (assessment.exitCode != 0 || !contains(assessment.output, "accepted") ||
        !contains(assessment.output, "Notarized Developer ID"))
        return false;

    const auto signature = processes_.runProcess("/usr/sbin/pkgutil", {"--check-signature", path}, 60);
    // The closing bracket is part of the suffix, so the identifier must stand complete at the end
    // of the line, as in "Developer ID Installer: Name (TEAM)".
    const std::string teamSuffix = "(" + std::string(ReleaseIdentifiers::kTeamIdentifier) + ")";
    const auto lines = RecoveryProcessRunner::outputLines(signature.output);
    // Both marks must be on the same line; an installer certificate of one team and the expected
    // identifier elsewhere in the output do not add up to a match. ends_with works because
    // outputLines has trimmed each line.
    const bool installerSigned = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return contains(line, "Developer ID Installer:") && line.ends_with(teamSuffix);
    });
    if (!installerSigned || signature.exitCode != 0) return false;

    // This must stay a named local: its destructor removes the folder, and the expanded app and
    // daemon are read until packageContentsMatch has returned.
    const RecoveryPrivateFolder inspect(temporaryFolder_ /
                                        (std::string(kInspectFolderPrefix) + shared::Uuid::random().string()));
    if (!inspect.made()) return false;
    return packageContentsMatch(package, inspect.path(), manifest);
}

bool RecoveryPackageTrust::packageContentsMatch(const std::filesystem::path& package,
                                                const std::filesystem::path& inspect,
                                                const RecoveryReleaseManifest& manifest) const {
    // The inspection decides what to expand and where; the callback only runs the tool, with 120
    // seconds instead of the 60 given to the checks above, and hands back its exit code and
    // output.
    const auto inspection = UpdatePackageContents::inspect(
        package, inspect, [this](const std::filesystem::path& source, const std::filesystem::path& into) {
            const auto expansion =
                processes_.runProcess("/usr/sbin/pkgutil", {"--expand-full", source.string(), into.string()}, 120);
            return UpdatePackageContents::ToolResult{expansion.exitCode, expansion.output};
        });
    if (!inspection.contents) return false;
    const auto& contents = *inspection.contents;
    if (contents.packageIdentifier != ReleaseIdentifiers::kInstallerPackageIdentifier) return false;
    if (contents.packageVersion != manifest.version + "." + manifest.bundleVersion) return false;

    // The app's texts are compared as the system tools print them, without surrounding blanks.
    if (trimmed(contents.app.identifier) != ReleaseIdentifiers::kAppBundleIdentifier) return false;
    if (trimmed(contents.app.version) != manifest.version) return false;
    if (trimmed(contents.app.bundleVersion) != manifest.bundleVersion) return false;

    // The identifiers compared so far are only texts inside the package. The signatures tie the
    // app and the daemon to the publisher, so both must pass as well.
    if (!trustedApplication(contents.appBundle, ReleaseIdentifiers::kAppBundleIdentifier)) return false;
    return trustedDaemon(contents.daemonProgram);
}

}  // namespace quillmar::recovery
