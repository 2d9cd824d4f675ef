#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Quillmar/Shell/AppBundle.h"
#include "platform/core/HostRoot.h"
#include "platform/core/ProcessRunner.h"

namespace quillmar::shell {

// The parts of launch at login that the start and the settings page share.
class QuillmarLaunchAtLoginController {
public:
    QuillmarLaunchAtLoginController() = delete;

    static constexpr const char* kCanonicalBundlePath = "/Applications/Quillmar.app";

    // The production copy installed where it belongs: the production identifier, and the
    // bundle's path (dots resolved, links not) exactly the canonical one below the host root.
    static bool isCanonicalProductionBundle(const AppBundle& bundle, const platform::HostRoot& root);

    // Runs "/bin/launchctl" with `arguments` and returns its exit status; -1 when it could not
    // be started or did not end by itself.
    static std::int32_t runLaunchctl(const std::vector<std::string>& arguments, platform::ProcessRunner& runner);
};

}  // namespace quillmar::shell
