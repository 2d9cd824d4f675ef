/*
 * Forwards update requests to the socket client and reduces its answers to what the update flow
 * needs: a yes or no, an install answer or an installation record. Paths are handed over as plain
 * strings.
 */
#include "Quillmar/Update/DaemonClientUpdates.h"

#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::settings {

bool DaemonClientUpdates::verifyUpdatePackage(const std::filesystem::path& package, const std::string& expectedSHA256,
                                              const std::string& expectedVersion,
                                              const std::string& expectedBundleVersion) {
    // Having a value at all counts as confirmation; what the value holds is not looked at here.
    return client_.verifyUpdatePackage(package.string(), expectedSHA256, expectedVersion, expectedBundleVersion)
        .has_value();
}

UpdateInstallationDaemon::InstallAnswer DaemonClientUpdates::interpret(
    const controlcore::DaemonClient::CommandOutcome& outcome) {
    using Kind = InstallAnswer::Kind;
    // With no reply, what matters is whether the request left: once sent, the daemon may have
    // acted on it, so that case must not be reported as a refusal.
    if (!outcome.reply) return {outcome.requestSent ? Kind::unanswered : Kind::refused, std::nullopt};
    if (!shared::ReplyFields::isOk(outcome.reply)) return {Kind::refused, std::nullopt};
    return {Kind::accepted, shared::ReplyFields::text(*outcome.reply, "transaction_id")};
}

UpdateInstallationDaemon::InstallAnswer DaemonClientUpdates::installUserInitiatedUpdatePackage(const Package& package) {
    return interpret(client_.installUserInitiatedUpdatePackageOutcome(
        package.path.string(), package.expectedSHA256, package.expectedVersion, package.expectedBundleVersion));
}

std::optional<shared::UpdateInstallationRecord> DaemonClientUpdates::getUpdateInstallationState() {
    return shared::UpdateInstallationRecord::fromJson(client_.getUpdateInstallationState());
}

}  // namespace quillmar::settings
