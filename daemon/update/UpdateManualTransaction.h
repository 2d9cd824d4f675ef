#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/update/UpdateTransactionDriver.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::update {

// A transaction driven by the system Installer rather than the app: the package's scripts
// open it with a backup, mark it installing and complete it after the app's relaunch; a
// rollback switch restores a backup that an older release left without a transaction. The
// steps answer exit statuses: 0 done, 1 rolled back, 2 refused or failed.
class UpdateManualTransaction : private UpdateTransactionDriver {
public:
    explicit UpdateManualTransaction(const UpdateTransactionServices& services);

    // The new transaction's id, or nothing when it cannot be opened; why preparation failed
    // goes to `errorOutput`.
    std::optional<shared::Uuid> beginManualInstallationTransaction(std::string_view expectedVersion,
                                                                   std::string_view expectedBundleVersion,
                                                                   std::string_view expectedDaemonSHA256,
                                                                   std::FILE* errorOutput = stderr);
    int markManualInstallationStarted(std::string_view transactionID);
    int completeManualInstallation(std::string_view transactionID);
    // The component states of an older release's backup seal ("quillmar_update_backup.v1"),
    // when they name exactly the backed-up components and every present one has its copy.
    std::optional<std::map<std::string, bool>> legacyManualComponentState();
    int runManualRollbackTransaction();
};

}  // namespace quillmar::update
