#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "daemon/update/UpdateInstaller.h"

namespace quillmar::update {

// The body of the daemon program's "--update-installer-runner" switch: the launchd job that
// runs the system installer for one transaction, independent of the daemon it replaces.
struct UpdateInstallerRunnerJob {
    // `arguments` are those after the switch: transaction id, staged package, log path.
    // Always 0 once the arguments are there (the verdict is in the status record); 2 without.
    // A non-zero outcome is reported on `errorOutput` before the job removes itself, since
    // whoever watches the job takes its removal for its end.
    static int run(UpdateInstaller& installer, const std::vector<std::string>& arguments, std::ostream& errorOutput);
};

}  // namespace quillmar::update
