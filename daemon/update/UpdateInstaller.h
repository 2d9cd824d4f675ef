#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/update/AppVersion.h"
#include "daemon/update/DaemonReleaseIdentity.h"
#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdatePackageValidation.h"
#include "daemon/update/ValidatedArtifact.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::update {

class UpdateInstallerAssembly;
class UpdateInstallerSelfTests;

// The daemon's update installer as the socket handlers, the entry point and its "--update-"
// switches reach it: the checks it makes before anything is installed as root, the
// transaction's steps, recovery and the self-tests. The work is done by its building
// blocks (UpdateInstallerAssembly); one installer per environment, the daemon uses `shared()`.
// Operations that the installer's rules describe as failing throw UpdateInstallerError or
// UpdateFileError; the socket handlers and switches that call them turn those into replies,
// so no exception leaves the subsystem. The switches' operations answer exit statuses.
class UpdateInstaller {
public:
    explicit UpdateInstaller(UpdateEnvironment environment);
    // Over building blocks assembled elsewhere (a test's, with fakes among them).
    explicit UpdateInstaller(std::unique_ptr<UpdateInstallerAssembly> assembly);
    ~UpdateInstaller();
    UpdateInstaller(const UpdateInstaller&) = delete;
    UpdateInstaller& operator=(const UpdateInstaller&) = delete;

    const UpdateEnvironment& environment() const;

    // --- The socket's update commands

    // The reply of "get_update_installation_state": the marker, then the status record.
    nlohmann::json installationStateResponse();
    UpdatePackageValidation validatePackage(std::string_view path, std::string_view expectedSHA256,
                                            std::string_view expectedVersion,
                                            std::string_view expectedBundleVersion) const;
    // Admits the transaction and answers at once; the backup and the runner job follow on
    // the launch queue.
    nlohmann::json launchInstaller(std::string_view path, std::string_view expectedSHA256,
                                   std::string_view expectedVersion, std::string_view expectedBundleVersion);
    std::int32_t acknowledgeAppRelaunch(std::string_view transactionID);

    // --- The daemon's start and its hardware fence

    bool mutationFenceIsActive();
    bool daemonMayStartNormally();
    // Nothing when the daemon may start normally, else the exit status (74) after the refusal
    // line went to `errorOutput`.
    std::optional<int> normalStartupRefusal(std::FILE* errorOutput);
    // This program's own release, fixed when it is built ("--update-recovery-identity").
    static DaemonReleaseIdentity ownReleaseIdentity();

    // --- Package checks

    ValidatedArtifact validatePackageArtifact(std::string_view path, std::string_view expectedSHA256,
                                              std::string_view expectedVersion,
                                              std::string_view expectedBundleVersion) const;
    AppVersion trustedInstalledAppVersion() const;
    UpdatePackageValidation validateRecoveryPackage(std::string_view path, std::string_view expectedSHA256,
                                                    std::string_view expectedVersion,
                                                    std::string_view expectedBundleVersion) const;
    std::filesystem::path stageVerifiedRecoveryPackage(std::string_view path, std::string_view expectedSHA256,
                                                       std::string_view expectedVersion,
                                                       std::string_view expectedBundleVersion) const;

    // --- The transaction's steps, run by the runner job, the recovery actor and the package's scripts

    std::int32_t runInstallerTransaction(std::string_view transactionID, std::string_view packagePath,
                                         std::string_view logPath);
    void removeSubmittedInstallerRunner(std::string_view transactionID) const;
    int runRecoveryActorPass();
    std::optional<shared::Uuid> beginManualInstallationTransaction(std::string_view expectedVersion,
                                                                   std::string_view expectedBundleVersion,
                                                                   std::string_view expectedDaemonSHA256,
                                                                   std::FILE* errorOutput = stderr);
    int markManualInstallationStarted(std::string_view transactionID);
    int completeManualInstallation(std::string_view transactionID);
    int runRollbackTransaction(std::string_view transactionID);
    int runManualRollbackTransaction();
    int markPostinstallVerified(std::string_view transactionID);
    int authorizePostinstallDaemonBootstrap(std::string_view transactionID);

    // --- Self-tests of the installer's building blocks (each an exit status: 0 pass, 1 fail)

    const UpdateInstallerSelfTests& selfTests() const;

private:
    std::unique_ptr<UpdateInstallerAssembly> assembly_;
};

}  // namespace quillmar::update
