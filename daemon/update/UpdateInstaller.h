#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/update/ProtectedReleaseFloor.h"
#include "daemon/update/SignedCode.h"
#include "daemon/update/UpdateBackupComponent.h"
#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdateInstallationGate.h"
#include "daemon/update/UpdateInstallationStatusStore.h"
#include "daemon/update/UpdateLocations.h"
#include "daemon/update/UpdatePackageValidation.h"
#include "daemon/update/UpdateProcessResult.h"
#include "daemon/update/UpdateTransactionOperations.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::update {

struct UpdateBackupInventory;

// The daemon's update installer: the checks it makes before anything is installed as root,
// the records it keeps, and the probes it asks the installed release. One instance per
// environment; the daemon uses `shared()`. Operations that the installer's rules describe as
// failing throw UpdateInstallerError or UpdateFileError; the socket handlers and switches that
// call them turn those into replies, so no exception leaves the subsystem.
class UpdateInstaller {
public:
    static constexpr std::string_view kTeamIdentifier = "T7KXW3PJ58";
    static constexpr std::string_view kAppBundleIdentifier = "com.fernhollow.Quillmar";
    static constexpr std::string_view kRecoveryAppBundleIdentifier = "com.fernhollow.QuillmarRecovery";
    static constexpr std::string_view kInstallerPackageIdentifier = "com.quillmar.installer";
    static constexpr std::string_view kDaemonIdentifier = "quillmar-node";
    static constexpr std::uint64_t kMaximumPackageBytes = 524'288'000;
    static constexpr double kToolTimeoutSeconds = 120;

    struct AppInfo {
        std::string bundleID;
        std::string version;
        std::string bundleVersion;
    };

    struct AppVersion {
        std::string version;
        std::string bundleVersion;
        bool operator==(const AppVersion&) const = default;
    };

    struct PackageMetadata {
        std::string packageID;
        std::string packageVersion;
        std::string appBundleID;
        std::string version;
        std::string bundleVersion;
        std::string daemonSHA256;
        bool operator==(const PackageMetadata&) const = default;
    };

    struct ValidatedArtifact {
        UpdatePackageValidation validation;
        PackageMetadata metadata;
    };

    // An installed release: the app's version and build, its daemon program's digest and the
    // recovery protocol that program reports.
    struct PriorRelease {
        std::string version;
        std::string bundleVersion;
        std::string daemonSHA256;
        std::int64_t recoveryProtocol = 0;
        bool operator==(const PriorRelease&) const = default;
    };

    // What a trusted daemon program says of itself ("--update-recovery-identity").
    struct DaemonReleaseIdentity {
        std::int64_t recoveryProtocol = 0;
        std::string version;
        std::string bundleVersion;
        bool operator==(const DaemonReleaseIdentity&) const = default;
    };

    enum class InstallationDaemonHealth { healthy, unhealthy };

    explicit UpdateInstaller(UpdateEnvironment environment);
    UpdateInstaller(const UpdateInstaller&) = delete;
    UpdateInstaller& operator=(const UpdateInstaller&) = delete;

    static UpdateInstaller& shared();

    const UpdateEnvironment& environment() const { return environment_; }
    const UpdateLocations& locations() const { return locations_; }
    UpdateInstallationGate& installationGate() { return installationGate_; }
    UpdateInstallationStatusStore& installationStatus() { return installationStatus_; }

    // --- Trusted tools and the process runner

    // Runs a system tool by its Mac path ("/usr/sbin/pkgutil"), never through a shell. A
    // non-zero status or a time-out is a result; only a child that cannot be started throws.
    UpdateProcessResult runAllowingFailure(const std::string& executable, const std::vector<std::string>& arguments,
                                           const std::optional<std::string>& standardInput,
                                           double timeoutSeconds) const;
    // Runs the program at a location below the host root (a copy of the daemon program).
    UpdateProcessResult runProgramAt(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                     const std::optional<std::string>& standardInput, double timeoutSeconds) const;
    // A root-owned, not group- or other-writable, signed copy of the daemon program.
    bool trustedTool(const std::filesystem::path& file) const;

    // --- Package verification

    std::filesystem::path normalizedPackagePath(std::string_view path) const;
    static std::string sha256(const std::filesystem::path& file);
    PackageMetadata packageMetadata(const std::filesystem::path& packagePath) const;
    static AppInfo appInfo(const std::filesystem::path& app);
    static AppVersion appVersion(const std::filesystem::path& app);
    AppVersion trustedInstalledAppVersion() const;
    ValidatedArtifact validatePackageArtifact(std::string_view path, std::string_view expectedSHA256,
                                              std::string_view expectedVersion,
                                              std::string_view expectedBundleVersion) const;
    UpdatePackageValidation validatePackage(std::string_view path, std::string_view expectedSHA256,
                                            std::string_view expectedVersion,
                                            std::string_view expectedBundleVersion) const;
    std::filesystem::path stageRootOwnedCopy(std::string_view path) const;

    // --- Status

    // The reply of "get_update_installation_state": the marker, then the status record.
    nlohmann::json installationStateResponse();

    // --- Installed release identity

    AppVersion trustedAppVersion(const std::filesystem::path& app, std::string_view bundleIdentifier) const;
    std::optional<DaemonReleaseIdentity> trustedDaemonReleaseIdentity(const std::filesystem::path& program) const;
    std::optional<PriorRelease> trustedRemainingRelease(const std::filesystem::path& recoveryApp,
                                                        const std::filesystem::path& daemonProgram) const;
    std::optional<std::string> receiptVersion() const;
    // The identity probe's answer read as the installer reads it; absent when not well formed.
    static std::optional<DaemonReleaseIdentity> parseReleaseIdentity(std::string_view output);

    // --- Durable sync

    static void syncFile(const std::filesystem::path& file);
    static void syncDirectory(const std::filesystem::path& folder);
    static void syncTree(const std::filesystem::path& location);

    // --- Process probes and the recovery actor

    bool recoveryActorIsReady() const;
    // A process of the privileged user (other than this one) whose command line holds every fragment.
    bool rootProcessIsActive(const std::vector<std::string>& requiredFragments) const;
    // The process is the privileged user's and runs the daemon program or the recovery actor.
    bool rootProcessIsActive(pid_t pid) const;
    void cleanupStagedPackages(const std::optional<std::filesystem::path>& package) const;
    void cleanupRetiredRecoveryActor() const;

    // --- Daemon health

    bool trustedDaemonSocketExists() const;
    std::optional<nlohmann::json> daemonJSONResponse(std::string_view request, double timeoutSeconds) const;
    bool daemonCommandIsHealthy(std::string_view request, double timeoutSeconds) const;
    static InstallationDaemonHealth installationDaemonHealth(const nlohmann::json& hardwareProfile,
                                                             const nlohmann::json& powerPolicy);
    bool waitForDaemonHealth(double timeoutSeconds) const;
    // A request's time-out in whole seconds, rounded up and held within 1…30.
    static int daemonRequestSeconds(double timeoutSeconds);

    // --- Protected release floor

    std::optional<ProtectedReleaseFloor> loadProtectedReleaseFloor() const;
    bool protectedReleaseFloorIsSatisfied() const;
    bool advanceProtectedReleaseFloor() const;
    void persistProtectedReleaseFloor(const ProtectedReleaseFloor& floor) const;
    void quarantineDowngradedRelease();

    // --- Interrupted-update recovery and the start-up fence

    // What one recovery pass made of the open transaction (see UpdateRecovery).
    enum class RecoveryResult { noTransaction, deferred, resolved, failed };
    static constexpr int kStartupRefusalExitStatus = 74;
    static constexpr std::string_view kStartupRefusalMessage =
        "update transaction requires the independent recovery actor; refusing normal daemon startup";

    // True while a transaction is open that has not reached "completed" or "rolled_back":
    // hardware-mutating commands are refused and the daemon starts in vanilla. Never fails.
    bool mutationFenceIsActive();
    // False while an open transaction needs the recovery actor rather than a normal start.
    bool daemonMayStartNormally();
    // The entry point's check before a normal start: nothing when it may go on, else the exit
    // status (74) after the refusal line went to `errorOutput`.
    std::optional<int> normalStartupRefusal(std::FILE* errorOutput);
    int runRecoveryActorPass();
    RecoveryResult recoverInterruptedInstallationIfNeeded();
    double transactionAgeSeconds(const UpdateInstallationGate::Snapshot& snapshot) const;
    double statusAgeSeconds(const UpdateInstallationStatusStore::Record& record) const;

    // --- Post-install verification

    // This program's own release, fixed when it is built ("--update-recovery-identity").
    static DaemonReleaseIdentity ownReleaseIdentity();
    bool daemonReleaseIdentityMatches(const AppVersion& release) const;
    bool verifyInstalledPayloadBeforeDaemon(const UpdateInstallationGate::Snapshot& snapshot);
    bool verifyInstalledRelease(const UpdateInstallationGate::Snapshot& snapshot);
    int authorizePostinstallDaemonBootstrap(std::string_view transactionID);
    int markPostinstallVerified(std::string_view transactionID);

    // --- Manual installation transaction

    std::optional<shared::Uuid> beginManualInstallationTransaction(std::string_view expectedVersion,
                                                                   std::string_view expectedBundleVersion,
                                                                   std::string_view expectedDaemonSHA256,
                                                                   std::FILE* errorOutput = stderr);
    int markManualInstallationStarted(std::string_view transactionID);
    int completeManualInstallation(std::string_view transactionID);
    bool verifyManualInstalledRelease(const UpdateInstallationGate::Snapshot& snapshot);
    std::optional<std::map<std::string, bool>> legacyManualComponentState();
    int runManualRollbackTransaction();

    // --- Recovery package staging

    UpdatePackageValidation validateRecoveryPackage(std::string_view path, std::string_view expectedSHA256,
                                                    std::string_view expectedVersion,
                                                    std::string_view expectedBundleVersion) const;
    std::filesystem::path stageVerifiedRecoveryPackage(std::string_view path, std::string_view expectedSHA256,
                                                       std::string_view expectedVersion,
                                                       std::string_view expectedBundleVersion) const;
    PriorRelease trustedMissingAppRepairBaseline(const shared::Uuid& transactionID);

    // The backup, runner, rollback and relaunch steps that recovery, the post-install steps
    // and the manual transaction lean on; the installer's own unless a test put fakes there.
    UpdateTransactionOperations& transactionOperations();
    void setTransactionOperations(std::unique_ptr<UpdateTransactionOperations> operations);

    // --- Update backup

    static const std::vector<UpdateBackupComponent>& backupComponents();
    void prepareUpdateBackup(const shared::Uuid& transactionID, bool allowMissingAppRepair);
    std::optional<PriorRelease> trustedPriorReleaseForBackup() const;
    std::optional<PriorRelease> trustedPriorReleaseInBackup() const;
    static bool backupBaselineShapeIsValid(const UpdateBackupInventory& inventory);
    std::optional<UpdateBackupInventory> loadValidatedBackupInventory() const;
    std::optional<UpdateBackupInventory> loadBackupInventory(const shared::Uuid& transactionID) const;
    static std::string componentDigest(const std::filesystem::path& location);
    void removeBackupDurably() const;

    // --- Update requests and the installer launch

    static std::string runnerLabel(const shared::Uuid& transactionID);
    // Admits the transaction (copy, checks, marker, "preparing") and answers at once; the
    // backup and the runner job's submission follow on the launch queue, and the app follows
    // them through the status record ("installing", or "launch_failed").
    nlohmann::json launchInstaller(std::string_view path, std::string_view expectedSHA256,
                                   std::string_view expectedVersion, std::string_view expectedBundleVersion);
    // The serial queue the launch's long work runs on (its own, unless a test gives one).
    void setLaunchQueue(std::shared_ptr<platform::DispatchQueue> queue);
    std::int32_t acknowledgeAppRelaunch(std::string_view transactionID);
    bool appRelaunchReadbackIsSatisfied() const;
    std::filesystem::path updateLogURL() const;

    // --- Installer runner

    std::int32_t runInstallerTransaction(std::string_view transactionID, std::string_view packagePath,
                                         std::string_view logPath);
    bool installerProcessIsActive(const UpdateInstallationGate::Snapshot& snapshot) const;
    void removeSubmittedInstallerRunner(std::string_view transactionID) const;
    bool submittedRunnerIsLoaded(const shared::Uuid& transactionID) const;

    // --- Rollback

    bool performRollbackAndVerify(const UpdateInstallationGate::Snapshot& snapshot);
    bool finalizePendingRollbackHealth(const UpdateInstallationGate::Snapshot& snapshot,
                                       const std::optional<UpdateBackupInventory>& inventory,
                                       UpdateInstallationStatusStore::State failureState);
    bool restoreBackup(const std::map<std::string, bool>& componentState) const;
    bool restoredComponentsMatch(const UpdateBackupInventory& inventory) const;
    bool restoredPriorReleaseIsTrusted(const UpdateBackupInventory& inventory) const;
    bool daemonPowerPolicyIsVanilla() const;
    static bool powerPolicyIsVanilla(const nlohmann::json& reply);
    bool restartRestoredInstallationAndVerify(const UpdateBackupInventory& inventory) const;
    int runRollbackTransaction(std::string_view transactionID);

    // --- Self-tests of the installer's building blocks (each an exit status: 0 pass, 1 fail)

    int runProcessCaptureSmoke() const;
    int runBackupDigestSmoke() const;
    // Prints its summary line on `output` when every check held.
    int runMissingAppRepairSmoke(std::ostream& output) const;
    int runRollbackHealthRetrySmoke() const;
    int runInstallationDaemonHealthSmoke() const;
    // The order the protected floor keeps, on fixed releases one build apart.
    static int runReleaseFloorSmoke();
    // Whether a release may stand at or above the floor.
    static bool releaseSatisfiesFloor(std::string_view version, std::string_view bundleVersion,
                                      std::string_view floorVersion, std::string_view floorBundleVersion);

    // One recovery pass over a record whose restored release has not yet proven healthy
    // ("manual_recovery_required" and the retry states); nothing for any other state. `write`
    // records a state, `finalize` retries the rollback's health checks.
    static std::optional<RecoveryResult> rollbackHealthRetryStep(
        UpdateInstallationStatusStore::State state, bool hasBackupInventory,
        const std::function<bool(UpdateInstallationStatusStore::State)>& write, const std::function<bool()>& finalize);

private:
    // The open transaction a privileged step names: the caller is the privileged user, the id
    // parses and the marker carries it (and `source`, when given); nothing otherwise.
    std::optional<UpdateInstallationGate::Snapshot> markerForPrivilegedStep(std::string_view transactionID,
                                                                            std::optional<std::string_view> source);
    // Records one step's state: 0 when written, 2 when the status file could not be written.
    int recordStepState(UpdateInstallationStatusStore::State state, const UpdateInstallationGate::Snapshot& marker);
    std::int32_t resumeClaimedRunner(const UpdateInstallationGate::Snapshot& snapshot);
    std::int32_t completeVerifiedInstallation(const UpdateInstallationGate::Snapshot& snapshot);
    std::int32_t finalizeFailedInstallation(const UpdateInstallationGate::Snapshot& snapshot);
    void continueInstallerLaunch(const UpdateInstallationGate::Snapshot& snapshot,
                                 const std::filesystem::path& logFile);
    std::shared_ptr<platform::DispatchQueue> launchQueue();
    std::string nowText() const;
    AppVersion trustedBundleVersion(const std::filesystem::path& app, std::string_view bundleIdentifier,
                                    std::string_view identityFailure) const;
    std::filesystem::path temporaryFolder(std::string_view prefix) const;

    UpdateEnvironment environment_;
    UpdateLocations locations_;
    SignedCode signedCode_;
    UpdateInstallationGate installationGate_;
    UpdateInstallationStatusStore installationStatus_;
    std::unique_ptr<UpdateTransactionOperations> transactionOperations_;
    std::mutex launchQueueLock_;
    std::shared_ptr<platform::DispatchQueue> launchQueue_;
};

}  // namespace quillmar::update
