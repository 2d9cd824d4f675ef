#pragma once

#include <cstdint>
#include <string_view>

#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdateInstallationGate.h"
#include "daemon/update/UpdateInstallationStatusStore.h"
#include "daemon/update/UpdateToolRunner.h"

namespace quillmar::update {

// The relaunched app's confirmation of an update ("ack_update_app_relaunch"), which moves the
// transaction from "postinstall_verified" to "app_relaunch_acknowledged".
class UpdateAppRelaunch {
public:
    UpdateAppRelaunch(const UpdateEnvironment& environment, const UpdateToolRunner& tools,
                      UpdateInstallationGate& installationGate, UpdateInstallationStatusStore& installationStatus);

    // 0 when the transaction was waiting for this acknowledgement, 2 otherwise.
    std::int32_t acknowledgeAppRelaunch(std::string_view transactionID);
    // The console user runs the installed app (or nobody but root sits at the console).
    bool appRelaunchReadbackIsSatisfied() const;

private:
    const UpdateEnvironment& environment_;
    const UpdateToolRunner& tools_;
    UpdateInstallationGate& installationGate_;
    UpdateInstallationStatusStore& installationStatus_;
};

}  // namespace quillmar::update
