#pragma once

#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/Update/UpdateInstallationDaemon.h"
#include "Quillmar/Update/UpdatePackageVerifier.h"

namespace quillmar::settings {

// The update client's and the installation flow's requests, through the app's socket client.
class DaemonClientUpdates final : public UpdatePackageVerifier, public UpdateInstallationDaemon {
public:
    explicit DaemonClientUpdates(controlcore::DaemonClient& client) : client_(client) {}

    bool verifyUpdatePackage(const std::filesystem::path& package, const std::string& expectedSHA256,
                             const std::string& expectedVersion, const std::string& expectedBundleVersion) override;
    InstallAnswer installUserInitiatedUpdatePackage(const Package& package) override;
    std::optional<shared::UpdateInstallationRecord> getUpdateInstallationState() override;

    // How an install exchange is read: an "ok" reply is accepted, any other reply refused,
    // silence after the request left is unanswered, and a request that never left refused.
    static InstallAnswer interpret(const controlcore::DaemonClient::CommandOutcome& outcome);

private:
    controlcore::DaemonClient& client_;
};

}  // namespace quillmar::settings
