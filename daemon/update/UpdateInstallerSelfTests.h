#pragma once

#include <iosfwd>

#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdateRollback.h"
#include "daemon/update/UpdateToolRunner.h"

namespace quillmar::update {

// Self-tests of the installer's building blocks, each run by its "--update-…-smoke" switch
// and answering an exit status: 0 when every built-in case held, 1 otherwise.
class UpdateInstallerSelfTests {
public:
    UpdateInstallerSelfTests(const UpdateEnvironment& environment, const UpdateToolRunner& tools,
                             const UpdateRollback& rollback);

    int runProcessCaptureSmoke() const;
    int runBackupDigestSmoke() const;
    // Prints its summary line on `output` when every check held.
    int runMissingAppRepairSmoke(std::ostream& output) const;
    int runRollbackHealthRetrySmoke() const;
    int runInstallationDaemonHealthSmoke() const;
    // The order the protected floor keeps, on fixed releases one build apart.
    static int runReleaseFloorSmoke();

private:
    const UpdateEnvironment& environment_;
    const UpdateToolRunner& tools_;
    const UpdateRollback& rollback_;
};

}  // namespace quillmar::update
