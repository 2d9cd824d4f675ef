/*
 * Decides whether an installer package may be accepted and gathers the evidence in one Verdict.
 * verify and verifyRelease both go through check, with and without an expected release. check
 * hashes the file, runs two system tools on it, lets contents expand it and examine the app and
 * daemon program inside, and last compares identifiers and versions. The first failed step ends
 * the run, so what later steps would have filled in stays at its default. The steps take the
 * package by its path, so the file must not change between them.
 */
#include "shared/Update/ReleasePackageCheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/security/Sha256.h"
#include "platform/security/UniqueFd.h"
#include "shared/Text/UnicodeText.h"
#include "shared/Update/ReleaseIdentifiers.h"
#include "shared/Update/UpdateTrustPolicy.h"

namespace quillmar::shared {
namespace {

using Refusal = ReleasePackageCheck::Refusal;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Takes the verdict by value and returns it, so tool outputs gathered before the refusal travel
// with it.
ReleasePackageCheck::Verdict refused(ReleasePackageCheck::Verdict verdict, Refusal refusal, std::string detail = {}) {
    verdict.refusal = refusal;
    verdict.detail = std::move(detail);
    return verdict;
}

}  // namespace

ReleasePackageCheck::ReleasePackageCheck(const SignedCode& signedCode, RunTool runTool)
    : signedCode_(signedCode), runTool_(std::move(runTool)) {}

std::optional<std::string> ReleasePackageCheck::sha256(const std::filesystem::path& file, int* errorNumber) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        if (errorNumber) *errorNumber = errno;
        return std::nullopt;
    }
    auto digest = platform::Sha256::hexOfDescriptor(fd.get());
    // Should errno be zero after a failed read, EIO stands in, so a failure is not reported with
    // the number 0.
    if (!digest && errorNumber) *errorNumber = errno ? errno : EIO;
    return digest;
}

ReleasePackageCheck::Verdict ReleasePackageCheck::verify(const std::filesystem::path& package,
                                                         std::string_view expectedSHA256,
                                                         std::string_view expectedVersion,
                                                         std::string_view expectedBundleVersion,
                                                         const std::filesystem::path& workFolder) const {
    // Only the digest is normalised, because the computed one is lower-case hex: "AB12" with a
    // trailing newline becomes "ab12". The versions are compared as given.
    return check(package,
                 Expectation{UnicodeText::asciiLowercased(UnicodeText::trimmingWhitespaceAndNewlines(expectedSHA256)),
                             std::string(expectedVersion), std::string(expectedBundleVersion)},
                 workFolder);
}

ReleasePackageCheck::Verdict ReleasePackageCheck::verifyRelease(const std::filesystem::path& package,
                                                                const std::filesystem::path& workFolder) const {
    // With no expectation the digest is recorded but not compared, and the version test relies on
    // what the app says of itself.
    return check(package, std::nullopt, workFolder);
}

ReleasePackageCheck::Verdict ReleasePackageCheck::check(const std::filesystem::path& package,
                                                        const std::optional<Expectation>& expected,
                                                        const std::filesystem::path& workFolder) const {
    Verdict verdict;
    // The digest comes first, so a package that differs from the manifest is refused before a tool
    // runs on it or anything is expanded.
    const auto digest = sha256(package, &verdict.errorNumber);
    if (!digest) return refused(std::move(verdict), Refusal::unreadable, "cannot read " + package.string());
    verdict.sha256 = *digest;
    if (expected && verdict.sha256 != expected->sha256) return refused(std::move(verdict), Refusal::checksumMismatch);

    // The exit code alone does not decide: the output must also contain both phrases.
    const auto assessment = runTool_("/usr/sbin/spctl", {"-a", "-vv", "-t", "install", package.string()});
    verdict.assessmentOutput = assessment.output;
    if (assessment.exitCode != 0 || !contains(assessment.output, "accepted") ||
        !contains(assessment.output, "Notarized Developer ID"))
        return refused(std::move(verdict), Refusal::assessmentRejected);

    // The identity test reads the outputs of both tools, so the assessment has to run before it.
    const auto signature = runTool_("/usr/sbin/pkgutil", {"--check-signature", package.string()});
    verdict.signatureOutput = signature.output;
    if (signature.exitCode != 0 || !UpdateTrustPolicy::hasExpectedInstallerIdentity(
                                       assessment.output, signature.output, ReleaseIdentifiers::kTeamIdentifier))
        return refused(std::move(verdict), Refusal::signatureRejected);

    // contents starts a Verdict of its own. The digest and tool outputs are moved into it before
    // passed() is asked, so a refusal over what is inside the package carries them too.
    Verdict held = contents(package, workFolder);
    held.sha256 = std::move(verdict.sha256);
    held.assessmentOutput = std::move(verdict.assessmentOutput);
    held.signatureOutput = std::move(verdict.signatureOutput);
    if (!held.passed()) return held;
    // A passed verdict has metadata, because contents fills it before it can succeed.
    const Metadata& metadata = *held.metadata;
    if (metadata.packageID != ReleaseIdentifiers::kInstallerPackageIdentifier)
        return refused(std::move(held), Refusal::packageIdentityRejected,
                       "package=" + metadata.packageID + ", app=" + metadata.appBundleID);
    // Without a manifest the release is the one the app inside names.
    const std::string& version = expected ? expected->version : metadata.version;
    const std::string& bundleVersion = expected ? expected->bundleVersion : metadata.bundleVersion;
    // The package version must be the app's version and build joined by a dot: 1.4.0 and 57 need
    // 1.4.0.57. Without an expectation the first two comparisons hold by themselves, and the last
    // one alone can refuse.
    if (metadata.version != version || metadata.bundleVersion != bundleVersion ||
        metadata.packageVersion != version + "." + bundleVersion)
        return refused(std::move(held), Refusal::versionMismatch,
                       "manifest=" + version + " (" + bundleVersion + "), package=" + metadata.version + " (" +
                           metadata.bundleVersion + "), receipt=" + metadata.packageVersion);
    return held;
}

ReleasePackageCheck::Verdict ReleasePackageCheck::contents(const std::filesystem::path& package,
                                                           const std::filesystem::path& workFolder) const {
    Verdict verdict;
    // inspect expands the package through this callback, which keeps the caller's runner in use
    // and converts its result to the type inspect expects.
    verdict.inspection = UpdatePackageContents::inspect(
        package, workFolder, [this](const std::filesystem::path& source, const std::filesystem::path& into) {
            const auto expansion = runTool_("/usr/sbin/pkgutil", {"--expand-full", source.string(), into.string()});
            return UpdatePackageContents::ToolResult{expansion.exitCode, expansion.output};
        });
    if (!verdict.inspection.contents) return refused(std::move(verdict), Refusal::contentsUnreadable);
    const UpdatePackageContents& contents = *verdict.inspection.contents;
    Metadata metadata;
    metadata.packageID = contents.packageIdentifier;
    metadata.packageVersion = contents.packageVersion;
    metadata.version = contents.app.version;
    metadata.bundleVersion = contents.app.bundleVersion;
    metadata.appBundleID = contents.app.identifier;
    // Stored before the remaining checks, so their refusals still show what was read.
    verdict.metadata = metadata;
    if (metadata.version.empty() || metadata.bundleVersion.empty())
        return refused(std::move(verdict), Refusal::appVersionMissing, "app version fields missing");
    const auto daemonDigest = sha256(contents.daemonProgram, &verdict.errorNumber);
    if (!daemonDigest)
        return refused(std::move(verdict), Refusal::daemonProgramUnreadable,
                       "cannot read " + contents.daemonProgram.string());
    // Written through the verdict, since the local metadata was already copied into it.
    verdict.metadata->daemonSHA256 = *daemonDigest;
    if (metadata.appBundleID != ReleaseIdentifiers::kAppBundleIdentifier)
        return refused(std::move(verdict), Refusal::appIdentifierRejected, "unexpected app bundle identifier");
    // An identity mismatch leaves the switch for the refusal below, and so would a value outside
    // the enumerators: only trusted passes.
    switch (contents.appTrust(signedCode_)) {
        case UpdatePackageContents::AppTrust::trusted:
            return verdict;
        case UpdatePackageContents::AppTrust::signatureInvalid:
            return refused(std::move(verdict), Refusal::appSignatureInvalid, "embedded app signature invalid");
        case UpdatePackageContents::AppTrust::identityMismatch:
            break;
    }
    return refused(std::move(verdict), Refusal::appIdentityMismatch,
                   "embedded app identity or hardened runtime invalid");
}

}  // namespace quillmar::shared
