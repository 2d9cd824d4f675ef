#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/HostRoot.h"
#include "platform/security/AdministratorPrompt.h"
#include "recovery/Core/RecoveryFallbackStaging.h"
#include "shared/Trust/SignedCode.h"

namespace quillmar::recovery {

// Copies a checked download into the root-owned recovery folder, where the user can no longer
// change it: through the recovery actor (the daemon program's staging switch) when a trusted
// one is installed, else through the recovery app's own privileged helper. Both run as root
// after an administrator's agreement, each a fixed program with an argument list, and answer
// with the staged copy's path or nothing.
class RecoveryPackageStager {
public:
    static constexpr const char* kRecoveryActor = "/Library/PrivilegedHelperTools/com.quillmar.update-recovery";
    static constexpr const char* kRecoveryFolder = RecoveryFallbackStaging::kRecoveryFolder;
    static constexpr const char* kStageSwitch = "--update-recovery-package-stage";
    static constexpr const char* kVerifierPrompt = "Quillmar 복구 패키지를 검증합니다.";
    static constexpr const char* kFallbackPrompt = "Quillmar 복구 패키지를 안전하게 준비합니다.";

    struct Environment {
        platform::HostRoot root;
        platform::AdministratorPrompt& prompt;
        const shared::SignedCode& signedCode;
        // Who owns what root owns: 0, or the user running a private host root.
        uid_t privilegedUser = 0;
    };

    explicit RecoveryPackageStager(Environment environment);

    // A root-owned, signed recovery actor that only root can change.
    bool trustedRecoveryActor() const;
    // Runs the recovery actor as root with these arguments; its last line of output. A given
    // `cancellation` dismisses a prompt still waiting for the administrator (then absent).
    std::optional<std::string> runPrivilegedVerifier(
        const std::vector<std::string>& arguments,
        std::shared_ptr<const platform::CancelSignal> cancellation = nullptr) const;
    // Has the privileged helper copy the package and its signature into the recovery folder as
    // root, reading both with only the user's rights, and check the copy itself against the
    // manifest's digest and release; the staged path it printed. Absent without a helper only
    // root may change.
    std::optional<std::string> runPrivilegedFallbackStager(
        const std::filesystem::path& package, std::string_view expectedSHA256, std::string_view version,
        std::string_view bundleVersion, std::shared_ptr<const platform::CancelSignal> cancellation = nullptr) const;

    // The staged copy a privileged step answered, when it is one: the path resolved, directly
    // in the recovery folder, named "Quillmar-<lower-case UUID>.pkg", a regular file (not a
    // link) owned by the privileged user with mode 0644.
    std::optional<std::filesystem::path> acceptedStagedPackage(std::string_view answer) const;

    // The last non-empty line of the trimmed output; absent when nothing remains.
    static std::optional<std::string> lastOutputLine(std::string_view output);

private:
    // The last line of a successful run's output; absent for every other outcome.
    static std::optional<std::string> answerOf(const platform::AdministratorPrompt::Outcome& outcome);

    Environment environment_;
};

}  // namespace quillmar::recovery
