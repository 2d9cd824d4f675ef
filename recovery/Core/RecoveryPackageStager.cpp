/*
 * Starts root-run steps through the administrator prompt and turns what they print into a staged
 * path. Each run method pairs a fixed program with an argument list and passes the prompt's
 * outcome through answerOf, which keeps only the last line of a successful run. That line is still
 * plain text, so acceptedStagedPackage has to judge it before it is used as a path.
 * runPrivilegedVerifier does not ask trustedRecoveryActor itself, so the caller asks first;
 * runPrivilegedFallbackStager checks its own helper on each call.
 */
#include "recovery/Core/RecoveryPackageStager.h"

#include <sys/stat.h>

#include "platform/security/TrustedPath.h"
#include "recovery/Core/RecoveryHelper.h"
#include "shared/Text/UnicodeText.h"

namespace quillmar::recovery {
namespace {

constexpr const char* kTeamIdentifier = "T7KXW3PJ58";
constexpr const char* kDaemonIdentifier = "quillmar-node";
// Write permission for group or others, octal 022: mode 0755 leaves nothing after the mask and
// passes, 0775 leaves 020 and is refused.
constexpr mode_t kForbiddenActorBits = S_IWGRP | S_IWOTH;

// Only root may change it: owned by the privileged user, writable by nobody else.
bool onlyPrivilegedMayChange(const struct stat& info, uid_t privileged) {
    return info.st_uid == privileged && (info.st_mode & kForbiddenActorBits) == 0;
}

}  // namespace

RecoveryPackageStager::RecoveryPackageStager(Environment environment) : environment_(std::move(environment)) {}

bool RecoveryPackageStager::trustedRecoveryActor() const {
    const std::filesystem::path actor = environment_.root.resolve(kRecoveryActor);
    struct stat info {};
    // lstat does not follow a link in the last path component, so a link placed here fails the
    // regular-file test below instead of being judged by its target.
    if (::lstat(actor.c_str(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode) || !onlyPrivilegedMayChange(info, environment_.privilegedUser)) return false;
    // Whoever may change the folder may swap the program between this check and its run.
    struct stat folder {};
    if (::lstat(actor.parent_path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
        !onlyPrivilegedMayChange(folder, environment_.privilegedUser))
        return false;

    const platform::SignatureCheck check = environment_.signedCode.verifyProgram(actor);
    // The identity is read only once the check is valid, so this order must stay. A missing file
    // mode refuses the actor as well.
    if (!check.valid() || !shared::SignedCode::names(*check.identity, kDaemonIdentifier, kTeamIdentifier)) return false;
    // The signature was checked on what the descriptor held; owner and mode come from it too.
    return check.fileOwner == environment_.privilegedUser && check.fileMode &&
           (*check.fileMode & kForbiddenActorBits) == 0;
}

std::optional<std::string> RecoveryPackageStager::runPrivilegedVerifier(
    const std::vector<std::string>& arguments, std::shared_ptr<const platform::CancelSignal> cancellation) const {
    return answerOf(environment_.prompt.run({kRecoveryActor, arguments, kVerifierPrompt, std::move(cancellation)}));
}

std::optional<std::string> RecoveryPackageStager::runPrivilegedFallbackStager(
    const std::filesystem::path& package, std::string_view expectedSHA256, std::string_view version,
    std::string_view bundleVersion, std::shared_ptr<const platform::CancelSignal> cancellation) const {
    // Root runs it: only from where nobody but root can have put or changed it.
    const auto privileged = environment_.privilegedUser;
    if (!platform::TrustedPath::isTrusted(environment_.root.resolve(RecoveryHelper::kProgram),
                                          [privileged](uid_t owner) { return owner == 0 || owner == privileged; }))
        return std::nullopt;
    // The order has to match the helper's stage-package verb: package, digest, version, build.
    return answerOf(
        environment_.prompt.run({RecoveryHelper::kProgram,
                                 {RecoveryHelper::kStagePackage, package.string(), std::string(expectedSHA256),
                                  std::string(version), std::string(bundleVersion)},
                                 kFallbackPrompt,
                                 std::move(cancellation)}));
}

std::optional<std::filesystem::path> RecoveryPackageStager::acceptedStagedPackage(std::string_view answer) const {
    return RecoveryFallbackStaging::stagedCopy(answer, environment_.root, environment_.privilegedUser);
}

std::optional<std::string> RecoveryPackageStager::answerOf(const platform::AdministratorPrompt::Outcome& outcome) {
    // Output of a failed or dismissed run is dropped, even if it ends in something that looks like
    // a path.
    if (!outcome.succeeded()) return std::nullopt;
    return lastOutputLine(outcome.standardOutput);
}

std::optional<std::string> RecoveryPackageStager::lastOutputLine(std::string_view output) {
    const std::string text = shared::UnicodeText::trimmingWhitespaceAndNewlines(output);
    if (text.empty()) return std::nullopt;
    auto lines = shared::UnicodeText::trimmedLines(text);
    // back() on an empty vector is undefined, hence this test. For "checking\n/a/b.pkg\n\n" the
    // answer is "/a/b.pkg".
    if (lines.empty()) return std::nullopt;
    return lines.back();
}

}  // namespace quillmar::recovery
