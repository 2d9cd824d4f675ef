#pragma once

#include <functional>

#include "daemon/service/IPCCommandTable.h"
#include "daemon/service/ShutdownState.h"

namespace quillmar::update {
class UpdateInstaller;
}

namespace quillmar::service {

// The installer behind the update commands and the check that a caller is the signed
// production app.
struct UpdateCommandServices {
    // Shutdown has begun: no update may start or be acknowledged.
    ShutdownState& shutdown;
    update::UpdateInstaller& installer;
    // Default: the production app's code requirement, checked against the executable the
    // kernel identified at accept (the bare pid only when there is no such identity).
    std::function<bool(const IPCCaller& caller)> callerIsProductionApp;
};

// "verify_update_package", "install_update_package", "ack_update_app_relaunch" and
// "get_update_installation_state". "install_update_package" answers once the installer has
// admitted the transaction; the backup and the runner's submission continue on the
// installer's own launch queue, not on the runtime-control queue.
void registerUpdateCommands(IPCCommandTable& table, UpdateCommandServices services);

}  // namespace quillmar::service
