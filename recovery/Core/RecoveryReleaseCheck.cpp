/*
 * Judges one package and answers with the reason to refuse it, or with nothing when it may be
 * used. refusal lets ReleasePackageCheck verify the package in a private work folder, with the
 * system tools run through the environment's process runner, and reasonFor words a failed verdict.
 * Only a passed verdict goes on to belowTheFloor, which compares the package's release with the
 * protected floor or, when there is none, with the trusted installed app. Since an absent answer
 * means acceptance, every failing path has to return a text.
 */
#include "recovery/Core/RecoveryReleaseCheck.h"

#include <chrono>
#include <utility>

#include "platform/security/SignatureVerifier.h"
#include "recovery/Core/RecoveryPrivateFolder.h"
#include "shared/Text/UnicodeText.h"
#include "shared/Trust/SignedCode.h"
#include "shared/Update/AppBundleInfo.h"
#include "shared/Update/ProtectedReleaseFloor.h"
#include "shared/Update/ReleaseIdentifiers.h"
#include "shared/Update/ReleasePackageCheck.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::recovery {
namespace {

using shared::ReleasePackageCheck;

// Applies to each tool run on its own, so a check that runs several tools can take longer in
// total.
constexpr std::chrono::minutes kToolTimeout{2};

std::string reasonFor(const ReleasePackageCheck::Verdict& verdict) {
    using Refusal = ReleasePackageCheck::Refusal;
    switch (verdict.refusal) {
        case Refusal::none:
            return {};
        case Refusal::unreadable:
            return "the staged copy cannot be read";
        case Refusal::checksumMismatch:
            return "the staged copy's SHA-256 is not the manifest's";
        case Refusal::assessmentRejected:
            return "the package is not an accepted, notarized installer package";
        case Refusal::signatureRejected:
            return "the package is not signed by the publisher's installer identity";
        case Refusal::contentsUnreadable:
        case Refusal::appVersionMissing:
        case Refusal::daemonProgramUnreadable:
            // The verdict's own detail comes first; the inspection's detail fills in when that is
            // empty, so the message can still say what went wrong.
            return "the package's contents cannot be read: " +
                   (verdict.detail.empty() ? verdict.inspection.detail : verdict.detail);
        case Refusal::appIdentifierRejected:
        case Refusal::appSignatureInvalid:
        case Refusal::appIdentityMismatch:
        case Refusal::packageIdentityRejected:
            return "the package is not the publisher's release: " + verdict.detail;
        case Refusal::versionMismatch:
            return "the package is not the release the manifest names: " + verdict.detail;
    }
    // Reached only for a value none of the cases lists. It still yields a text, so a new kind of
    // refusal remains a refusal.
    return "the package was refused";
}

}  // namespace

RecoveryReleaseCheck::RecoveryReleaseCheck(Environment environment) : environment_(std::move(environment)) {}

std::optional<std::string> RecoveryReleaseCheck::refusal(const std::filesystem::path& package,
                                                         const std::optional<Manifest>& manifest,
                                                         const std::filesystem::path& workParent) const {
    // The public key is looked up below the host root, so a private root is checked against the
    // key stored in it.
    const shared::SignedCode signedCode(environment_.root.resolve(platform::SignatureVerifier::publicKeyMacPath()));
    const ReleasePackageCheck check(
        signedCode, [this](const std::string& tool, const std::vector<std::string>& arguments) {
            platform::ProcessRequest request;
            request.executable = tool;
            request.arguments = arguments;
            request.environment = environment_.toolEnvironment;
            request.timeout = kToolTimeout;
            const auto result = environment_.processes.run(request);
            // A tool that never started, overran or died by a signal has no exit status to rely
            // on, so the check is told 1, a plain failure.
            if (!result.launched || result.timedOut || result.terminationSignal != 0)
                return ReleasePackageCheck::ToolResult{1, result.launchError};
            return ReleasePackageCheck::ToolResult{result.exitStatus, result.standardOutput + result.standardError};
        });
    // The folder lives until this method returns, so it is still there while the verdict is used.
    // Only its last path component is created; workParent must already exist.
    const RecoveryPrivateFolder work(
        workParent / (".Quillmar-verify-" + shared::UnicodeText::asciiLowercased(shared::Uuid::random().string())));
    if (!work.made()) return "cannot make a private folder to check the package in";
    // With a manifest, the package must match the digest, version and build it names. Without one,
    // no expected release is passed in, and the floor below is the only version limit set here.
    const auto verdict =
        manifest ? check.verify(package, manifest->sha256, manifest->version, manifest->bundleVersion, work.path())
                 : check.verifyRelease(package, work.path());
    if (!verdict.passed()) return reasonFor(verdict);
    // The release comes from the package's own metadata, which is there with or without a manifest
    // and is read only after the verdict has passed.
    return belowTheFloor(verdict.metadata->version, verdict.metadata->bundleVersion);
}

// The floor when there is one; a floor that cannot be trusted refuses everything, as in the
// daemon; without one, the trusted installed app, if any.
std::optional<std::string> RecoveryReleaseCheck::belowTheFloor(const std::string& version,
                                                               const std::string& bundleVersion) const {
    using State = shared::ProtectedReleaseFloor::Reading::State;
    using shared::ReleaseIdentifiers;
    const auto reading = shared::ProtectedReleaseFloor::read(
        environment_.root.resolve(shared::ProtectedReleaseFloor::kMacPath), environment_.owner);
    std::optional<shared::ProtectedReleaseFloor> baseline;
    switch (reading.state) {
        case State::present:
            baseline = reading.floor;
            break;
        case State::untrusted:
            // This has to return, not break: leaving the switch without a baseline would admit any
            // version.
            return std::string("the protected release floor is unreadable");
        case State::absent: {
            const auto app = environment_.root.resolve(kInstalledApp);
            const auto info = shared::AppBundleInfo::read(app);
            // A missing, unreadable or foreign app sets no baseline. The identifier is compared
            // first, so the signature is verified only for an app that claims to be the right one.
            if (!info.info || info.info->identifier != ReleaseIdentifiers::kAppBundleIdentifier) break;
            const shared::SignedCode signedCode(
                environment_.root.resolve(platform::SignatureVerifier::publicKeyMacPath()));
            const auto signature = signedCode.verifyBundle(app);
            // The installed app's version counts only when its signature names the publisher;
            // otherwise whatever version text lies in that folder could set the limit.
            if (!signature.valid ||
                !shared::SignedCode::names(*signature.identity, ReleaseIdentifiers::kAppBundleIdentifier,
                                           ReleaseIdentifiers::kTeamIdentifier))
                break;
            baseline.emplace();
            baseline->version = info.info->version;
            baseline->bundleVersion = info.info->bundleVersion;
            break;
        }
    }
    // No baseline means no limit. Otherwise a refusal names both releases, such as "the package
    // 2.0.0 (40) is below the protected release 2.1.0 (45)".
    if (!baseline || baseline->admits(version, bundleVersion)) return std::nullopt;
    return "the package " + version + " (" + bundleVersion + ") is below the protected release " + baseline->version +
           " (" + baseline->bundleVersion + ")";
}

}  // namespace quillmar::recovery
