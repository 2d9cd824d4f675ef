#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shared/DaemonLink/UpdateInstallationRecord.h"

namespace quillmar::settings {

// What the installation flow asks of the root daemon.
class UpdateInstallationDaemon {
public:
    struct InstallAnswer {
        enum class Kind {
            accepted,    // "status" "ok"
            refused,     // an error reply, or the request never reached the daemon
            unanswered,  // the request was sent and no usable reply came: it may be at work
        };
        Kind kind = Kind::refused;
        std::optional<std::string> transactionID;  // of an accepted reply, when it names one
    };

    struct Package {
        std::filesystem::path path;
        std::string expectedSHA256;
        std::string expectedVersion;
        std::string expectedBundleVersion;
    };

    virtual ~UpdateInstallationDaemon() = default;

    // "install_update_package" with the user's confirmation.
    virtual InstallAnswer installUserInitiatedUpdatePackage(const Package& package) = 0;
    // "get_update_installation_state", else the daemon's trusted status file; nothing when
    // neither can be read.
    virtual std::optional<shared::UpdateInstallationRecord> getUpdateInstallationState() = 0;
};

}  // namespace quillmar::settings
