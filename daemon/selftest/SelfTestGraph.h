#pragma once

#include <filesystem>

#include "daemon/selftest/SandboxMachine.h"
#include "daemon/selftest/SandboxSensors.h"
#include "daemon/wiring/CoreGraph.h"
#include "daemon/wiring/RequestRate.h"
#include "platform/core/HostRoot.h"

namespace quillmar::selftest {

// The self-test's own daemon: the same core graph as the service's, over the sandbox machine,
// with every file it writes (event log, alert queue, settings, lease, defaults) in the run's
// private folder. Nothing of the process is shared with it.
class SelfTestGraph {
public:
    // `hostRoot` is where the installed battery tool is looked for; `folder` holds the files.
    SelfTestGraph(const platform::HostRoot& hostRoot, const std::filesystem::path& folder);
    SelfTestGraph(const SelfTestGraph&) = delete;
    SelfTestGraph& operator=(const SelfTestGraph&) = delete;

    wiring::CoreGraph& core() { return core_; }
    SandboxSensors& sensors() { return machine_.sensors(); }

private:
    // The self-test has no socket, so no request ever arrives.
    class NoRequests final : public wiring::RequestRate {
    public:
        double requestsPerSecond() override { return 0; }
    };

    SandboxMachine machine_;
    NoRequests requests_;
    wiring::CoreGraph core_;
};

}  // namespace quillmar::selftest
