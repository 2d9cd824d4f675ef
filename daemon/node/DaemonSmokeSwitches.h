#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "daemon/node/DaemonSmokeRunners.h"
#include "platform/core/HostRoot.h"

namespace quillmar::node {

// The self-test switches of the daemon's command line, in the order the entry point tests
// them ("--interlock-full-smoke" … "--update-package-verify-smoke"). They sit between
// "--version" and the update switches of the full table, so the entry point asks this table
// after "--version" and before the update switches.
class DaemonSmokeSwitches {
public:
    static constexpr const char* kPackageVerifyUsage =
        "usage: quillmar-node --update-package-verify-smoke /path/to/Quillmar.pkg sha256 version bundle_version";

    // The switches this table answers, in testing order.
    static const std::vector<std::string>& switches();

    // Runs the first self-test switch present among `args` (program name included; whole,
    // case-sensitive matches) and returns its exit status; nothing when none is present.
    // Reports go to `out`, the usage line to `err`; `hostRoot` is the daemon's.
    static std::optional<int> runSmokeSwitchIfRequested(const std::vector<std::string>& args,
                                                        const platform::HostRoot& hostRoot,
                                                        std::function<update::UpdateInstaller&()> updateInstaller,
                                                        std::ostream& out, std::ostream& err);
    static std::optional<int> runSmokeSwitchIfRequested(const std::vector<std::string>& args,
                                                        DaemonSmokeRunners::Collaborators collaborators);
};

}  // namespace quillmar::node
