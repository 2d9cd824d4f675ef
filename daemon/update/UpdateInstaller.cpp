/*
 * Forwards the update installer's operations to the parts of one owned assembly, which do the
 * work. Arguments, results and exceptions pass through unchanged; nothing is checked, logged or
 * retried at this level. Two methods differ: the installation state reply joins the marker from
 * one part with the record from another, and the release identity comes from a static call that
 * needs no assembly.
 */
#include "daemon/update/UpdateInstaller.h"

#include <utility>

#include "daemon/update/UpdateInstallerAssembly.h"

namespace quillmar::update {

// The environment is taken by value and moved on, so a caller that passes a named object keeps its
// own copy.
UpdateInstaller::UpdateInstaller(UpdateEnvironment environment)
    : assembly_(std::make_unique<UpdateInstallerAssembly>(std::move(environment))) {}

// Takes ownership of an assembly built elsewhere. The forwarding methods dereference it without a
// check, so it must not be null.
UpdateInstaller::UpdateInstaller(std::unique_ptr<UpdateInstallerAssembly> assembly) : assembly_(std::move(assembly)) {}

// Defined here because unique_ptr needs the complete UpdateInstallerAssembly to delete it; code
// that only declares the class can do with a forward declaration.
UpdateInstaller::~UpdateInstaller() = default;

const UpdateEnvironment& UpdateInstaller::environment() const {
    // Hands out a reference and not a copy, so it must not be used after this installer is
    // destroyed.
    return assembly_->environment();
}

nlohmann::json UpdateInstaller::installationStateResponse() {
    // The gate's lock is released before the store's is taken: the two never nest.
    auto marker = assembly_->installationGate().readMarker();
    // Marker and record are read one after the other, so a transaction may open or end in between.
    // The store settles this by id: a record that does not match the marker gives way to an
    // implied "installing" reply. A marker that cannot be decoded counts as none, and the reply is
    // then the last record or "idle".
    return assembly_->installationStatus().response(marker);
}

// The order is path, package hash, version, bundle version, here and in the four other package
// methods below. All are string views, so a swapped pair would compile.
UpdatePackageValidation UpdateInstaller::validatePackage(std::string_view path, std::string_view expectedSHA256,
                                                         std::string_view expectedVersion,
                                                         std::string_view expectedBundleVersion) const {
    return assembly_->packages().validatePackage(path, expectedSHA256, expectedVersion, expectedBundleVersion);
}

// Does not go through validatePackage above; any checking before the launch is up to the launch
// part.
nlohmann::json UpdateInstaller::launchInstaller(std::string_view path, std::string_view expectedSHA256,
                                                std::string_view expectedVersion,
                                                std::string_view expectedBundleVersion) {
    return assembly_->launch().launchInstaller(path, expectedSHA256, expectedVersion, expectedBundleVersion);
}

std::int32_t UpdateInstaller::acknowledgeAppRelaunch(std::string_view transactionID) {
    return assembly_->relaunch().acknowledgeAppRelaunch(transactionID);
}

bool UpdateInstaller::mutationFenceIsActive() {
    return assembly_->fence().mutationFenceIsActive();
}

bool UpdateInstaller::daemonMayStartNormally() {
    return assembly_->fence().daemonMayStartNormally();
}

// An empty result and a present 0 are different answers, so callers must test for presence and not
// for a nonzero code. The stream stays the caller's and is not closed here.
std::optional<int> UpdateInstaller::normalStartupRefusal(std::FILE* errorOutput) {
    return assembly_->fence().normalStartupRefusal(errorOutput);
}

DaemonReleaseIdentity UpdateInstaller::ownReleaseIdentity() {
    return UpdateReleaseIdentity::ownReleaseIdentity();
}

// Takes the same inputs as validatePackage and goes to the same part, but returns a
// ValidatedArtifact instead of an UpdatePackageValidation.
ValidatedArtifact UpdateInstaller::validatePackageArtifact(std::string_view path, std::string_view expectedSHA256,
                                                           std::string_view expectedVersion,
                                                           std::string_view expectedBundleVersion) const {
    return assembly_->packages().validatePackageArtifact(path, expectedSHA256, expectedVersion, expectedBundleVersion);
}

AppVersion UpdateInstaller::trustedInstalledAppVersion() const {
    return assembly_->identity().trustedInstalledAppVersion();
}

// Looks like validatePackage but is served by recoveryPackages() and not packages(), so a change
// to one route must be weighed against the other.
UpdatePackageValidation UpdateInstaller::validateRecoveryPackage(std::string_view path, std::string_view expectedSHA256,
                                                                 std::string_view expectedVersion,
                                                                 std::string_view expectedBundleVersion) const {
    return assembly_->recoveryPackages().validateRecoveryPackage(path, expectedSHA256, expectedVersion,
                                                                 expectedBundleVersion);
}

// const protects only the pointer held here: a const unique_ptr still gives access to a non-const
// assembly, so the compiler does not stop a const method from reaching parts that change state.
std::filesystem::path UpdateInstaller::stageVerifiedRecoveryPackage(std::string_view path,
                                                                    std::string_view expectedSHA256,
                                                                    std::string_view expectedVersion,
                                                                    std::string_view expectedBundleVersion) const {
    return assembly_->recoveryPackages().stageVerifiedRecoveryPackage(path, expectedSHA256, expectedVersion,
                                                                      expectedBundleVersion);
}

// The views are passed on without a copy, so the texts behind them must outlive the whole call.
std::int32_t UpdateInstaller::runInstallerTransaction(std::string_view transactionID, std::string_view packagePath,
                                                      std::string_view logPath) {
    return assembly_->runner().runInstallerTransaction(transactionID, packagePath, logPath);
}

// With no return value, an exception is the one way this call could report a failure to its
// caller.
void UpdateInstaller::removeSubmittedInstallerRunner(std::string_view transactionID) const {
    assembly_->runnerJobs().removeSubmittedInstallerRunner(transactionID);
}

int UpdateInstaller::runRecoveryActorPass() {
    return assembly_->recovery().runRecoveryActorPass();
}

// The new id comes back as a Uuid, while the two methods that follow take it as text, so the
// caller converts it in between. An empty result leaves no id to pass on.
std::optional<shared::Uuid> UpdateInstaller::beginManualInstallationTransaction(std::string_view expectedVersion,
                                                                                std::string_view expectedBundleVersion,
                                                                                std::string_view expectedDaemonSHA256,
                                                                                std::FILE* errorOutput) {
    return assembly_->manualTransaction().beginManualInstallationTransaction(expectedVersion, expectedBundleVersion,
                                                                             expectedDaemonSHA256, errorOutput);
}

int UpdateInstaller::markManualInstallationStarted(std::string_view transactionID) {
    return assembly_->manualTransaction().markManualInstallationStarted(transactionID);
}

int UpdateInstaller::completeManualInstallation(std::string_view transactionID) {
    return assembly_->manualTransaction().completeManualInstallation(transactionID);
}

int UpdateInstaller::runRollbackTransaction(std::string_view transactionID) {
    return assembly_->rollback().runRollbackTransaction(transactionID);
}

// Takes no transaction id, unlike runRollbackTransaction, and goes to the manual transaction part
// instead of rollback().
int UpdateInstaller::runManualRollbackTransaction() {
    return assembly_->manualTransaction().runManualRollbackTransaction();
}

int UpdateInstaller::markPostinstallVerified(std::string_view transactionID) {
    return assembly_->postInstall().markPostinstallVerified(transactionID);
}

int UpdateInstaller::authorizePostinstallDaemonBootstrap(std::string_view transactionID) {
    return assembly_->postInstall().authorizePostinstallDaemonBootstrap(transactionID);
}

// The self tests belong to the assembly, so this reference too ends with the installer.
const UpdateInstallerSelfTests& UpdateInstaller::selfTests() const {
    return assembly_->selfTests();
}

}  // namespace quillmar::update
