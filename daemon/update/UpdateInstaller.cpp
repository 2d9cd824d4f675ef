#include "daemon/update/UpdateInstaller.h"

#include <utility>

#include "daemon/update/UpdateInstallerParts.h"

namespace quillmar::update {

UpdateInstaller::UpdateInstaller(UpdateEnvironment environment)
    : parts_(std::make_unique<UpdateInstallerParts>(std::move(environment))) {}

UpdateInstaller::UpdateInstaller(std::unique_ptr<UpdateInstallerParts> parts) : parts_(std::move(parts)) {}

UpdateInstaller::~UpdateInstaller() = default;

UpdateInstaller& UpdateInstaller::shared() {
    static UpdateInstaller installer(UpdateEnvironment::production());
    return installer;
}

const UpdateEnvironment& UpdateInstaller::environment() const {
    return parts_->environment();
}

nlohmann::json UpdateInstaller::installationStateResponse() {
    // The gate's lock is released before the store's is taken: the two never nest.
    auto marker = parts_->installationGate().readMarker();
    return parts_->installationStatus().response(marker);
}

UpdatePackageValidation UpdateInstaller::validatePackage(std::string_view path, std::string_view expectedSHA256,
                                                         std::string_view expectedVersion,
                                                         std::string_view expectedBundleVersion) const {
    return parts_->packages().validatePackage(path, expectedSHA256, expectedVersion, expectedBundleVersion);
}

nlohmann::json UpdateInstaller::launchInstaller(std::string_view path, std::string_view expectedSHA256,
                                                std::string_view expectedVersion,
                                                std::string_view expectedBundleVersion) {
    return parts_->launch().launchInstaller(path, expectedSHA256, expectedVersion, expectedBundleVersion);
}

std::int32_t UpdateInstaller::acknowledgeAppRelaunch(std::string_view transactionID) {
    return parts_->relaunch().acknowledgeAppRelaunch(transactionID);
}

bool UpdateInstaller::mutationFenceIsActive() {
    return parts_->fence().mutationFenceIsActive();
}

bool UpdateInstaller::daemonMayStartNormally() {
    return parts_->fence().daemonMayStartNormally();
}

std::optional<int> UpdateInstaller::normalStartupRefusal(std::FILE* errorOutput) {
    return parts_->fence().normalStartupRefusal(errorOutput);
}

DaemonReleaseIdentity UpdateInstaller::ownReleaseIdentity() {
    return UpdateReleaseIdentity::ownReleaseIdentity();
}

ValidatedArtifact UpdateInstaller::validatePackageArtifact(std::string_view path, std::string_view expectedSHA256,
                                                           std::string_view expectedVersion,
                                                           std::string_view expectedBundleVersion) const {
    return parts_->packages().validatePackageArtifact(path, expectedSHA256, expectedVersion, expectedBundleVersion);
}

AppVersion UpdateInstaller::trustedInstalledAppVersion() const {
    return parts_->identity().trustedInstalledAppVersion();
}

UpdatePackageValidation UpdateInstaller::validateRecoveryPackage(std::string_view path, std::string_view expectedSHA256,
                                                                 std::string_view expectedVersion,
                                                                 std::string_view expectedBundleVersion) const {
    return parts_->recoveryPackages().validateRecoveryPackage(path, expectedSHA256, expectedVersion,
                                                              expectedBundleVersion);
}

std::filesystem::path UpdateInstaller::stageVerifiedRecoveryPackage(std::string_view path,
                                                                    std::string_view expectedSHA256,
                                                                    std::string_view expectedVersion,
                                                                    std::string_view expectedBundleVersion) const {
    return parts_->recoveryPackages().stageVerifiedRecoveryPackage(path, expectedSHA256, expectedVersion,
                                                                   expectedBundleVersion);
}

std::int32_t UpdateInstaller::runInstallerTransaction(std::string_view transactionID, std::string_view packagePath,
                                                      std::string_view logPath) {
    return parts_->runner().runInstallerTransaction(transactionID, packagePath, logPath);
}

void UpdateInstaller::removeSubmittedInstallerRunner(std::string_view transactionID) const {
    parts_->runnerJobs().removeSubmittedInstallerRunner(transactionID);
}

int UpdateInstaller::runRecoveryActorPass() {
    return parts_->recovery().runRecoveryActorPass();
}

std::optional<shared::Uuid> UpdateInstaller::beginManualInstallationTransaction(std::string_view expectedVersion,
                                                                                std::string_view expectedBundleVersion,
                                                                                std::string_view expectedDaemonSHA256,
                                                                                std::FILE* errorOutput) {
    return parts_->manualTransaction().beginManualInstallationTransaction(expectedVersion, expectedBundleVersion,
                                                                          expectedDaemonSHA256, errorOutput);
}

int UpdateInstaller::markManualInstallationStarted(std::string_view transactionID) {
    return parts_->manualTransaction().markManualInstallationStarted(transactionID);
}

int UpdateInstaller::completeManualInstallation(std::string_view transactionID) {
    return parts_->manualTransaction().completeManualInstallation(transactionID);
}

int UpdateInstaller::runRollbackTransaction(std::string_view transactionID) {
    return parts_->rollback().runRollbackTransaction(transactionID);
}

int UpdateInstaller::runManualRollbackTransaction() {
    return parts_->manualTransaction().runManualRollbackTransaction();
}

int UpdateInstaller::markPostinstallVerified(std::string_view transactionID) {
    return parts_->postInstall().markPostinstallVerified(transactionID);
}

int UpdateInstaller::authorizePostinstallDaemonBootstrap(std::string_view transactionID) {
    return parts_->postInstall().authorizePostinstallDaemonBootstrap(transactionID);
}

int UpdateInstaller::runProcessCaptureSmoke() const {
    return parts_->selfTests().runProcessCaptureSmoke();
}

int UpdateInstaller::runBackupDigestSmoke() const {
    return parts_->selfTests().runBackupDigestSmoke();
}

int UpdateInstaller::runMissingAppRepairSmoke(std::ostream& output) const {
    return parts_->selfTests().runMissingAppRepairSmoke(output);
}

int UpdateInstaller::runRollbackHealthRetrySmoke() const {
    return parts_->selfTests().runRollbackHealthRetrySmoke();
}

int UpdateInstaller::runInstallationDaemonHealthSmoke() const {
    return parts_->selfTests().runInstallationDaemonHealthSmoke();
}

int UpdateInstaller::runReleaseFloorSmoke() {
    return UpdateInstallerSelfTests::runReleaseFloorSmoke();
}

}  // namespace quillmar::update
