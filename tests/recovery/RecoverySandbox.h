#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "recovery/Core/RecoveryHelper.h"
#include "recovery/Core/RecoveryPackageStager.h"
#include "recovery/Core/RecoveryPackageTrust.h"
#include "recovery/Core/RecoveryProcessRunner.h"
#include "recovery/Core/RecoveryReleaseManifest.h"
#include "shared/Trust/SignedCode.h"
#include "tests/daemon/update/UpdateSandbox.h"
#include "tests/support/RecordingAdministratorPrompt.h"

namespace quillmar::testing {

// The recovery app's world in a private host root: the publisher's key, the package
// stand-ins, releases made and signed by the test, the trust checks and the privileged staging
// over a recording administrator prompt that runs what it is asked as the test's user.
class RecoverySandbox {
public:
    struct Release {
        std::string version = "2.4.1";
        std::string build = "87";
        std::string packageID = "com.quillmar.installer";
        std::optional<std::string> packageVersion;  // default version + "." + build
        std::string appID = "com.fernhollow.Quillmar";
        std::optional<std::string> appVersion;  // default: the release's
        bool appHardenedRuntime = true;
        std::string daemonSignedAs = "quillmar-node";
        std::string team = UpdateSandbox::kTeam;
        bool foreignKey = false;
    };

    RecoverySandbox();

    const std::filesystem::path& root() const { return update.root(); }
    std::filesystem::path path(const std::string& macPath) const { return update.path(macPath); }
    std::filesystem::path temporaryFolder() const { return root() / "recovery-tmp"; }
    std::filesystem::path recoveryFolder() const { return path(recovery::RecoveryPackageStager::kRecoveryFolder); }

    // A signed release package (with its ".qmsig") in the folder "published" of the root.
    std::filesystem::path makeRelease(const std::string& fileName, const Release& release) const;
    static recovery::RecoveryReleaseManifest manifestFor(const Release& release, const std::filesystem::path& package);

    // The daemon program, as built, put in place as the recovery actor and signed as it.
    void installRecoveryActor() const;
    // The recovery app's privileged helper, as built, in the recovery app's bundle, in folders
    // only their owner may change, with the package stand-ins it runs.
    void installHelper() const;
    // The package stand-ins at their Mac paths below the root.
    void installPackageTools() const;

    // Names of what the temporary folder holds (the trust checks must leave nothing).
    std::vector<std::string> temporaryLeftovers() const;
    static std::vector<std::string> namesIn(const std::filesystem::path& folder);

    UpdateSandbox update;
    std::unique_ptr<recovery::RecoveryProcessRunner> processes;
    std::unique_ptr<shared::SignedCode> signedCode;
    std::unique_ptr<recovery::RecoveryPackageTrust> trust;
    std::unique_ptr<RecordingAdministratorPrompt> prompt;
    std::unique_ptr<recovery::RecoveryPackageStager> stager;

private:
    // Copies a program of this build to `to`, as an executable; false (a failure of the test)
    // where the build is not named.
    bool installBuiltProgram(const std::string& program, const std::filesystem::path& to) const;
};

}  // namespace quillmar::testing
