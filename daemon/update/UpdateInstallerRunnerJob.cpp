#include "daemon/update/UpdateInstallerRunnerJob.h"

#include <cstdint>
#include <exception>

namespace quillmar::update {

int UpdateInstallerRunnerJob::run(UpdateInstaller& installer, const std::vector<std::string>& arguments,
                                  std::ostream& errorOutput) {
    if (arguments.size() < 3) return 2;
    std::int32_t outcome = 2;
    try {
        outcome = installer.runInstallerTransaction(arguments[0], arguments[1], arguments[2]);
    } catch (const std::exception&) {
        // Whatever escaped the transaction leaves it open for recovery, as a refusal does.
    }
    if (outcome != 0)
        errorOutput << "update installer runner recorded terminal failure: " << outcome << '\n' << std::flush;
    installer.removeSubmittedInstallerRunner(arguments[0]);
    return 0;
}

}  // namespace quillmar::update
