#include "daemon/selftest/SelfTestGraph.h"

namespace quillmar::selftest {

SelfTestGraph::SelfTestGraph(const platform::HostRoot& hostRoot, const std::filesystem::path& folder)
    : core_({.hostRoot = hostRoot,
             .locations = wiring::CoreLocations::inFolder(folder),
             .machine = machine_.machine(),
             .helperRunner = machine_.helperRunner(),
             .consoleUser = machine_.consoleUser(),
             .helperProcesses = machine_.helperProcesses(),
             .requestRate = requests_,
             // A read-back two seconds later would change a verdict while a later case runs.
             .chargeReadback = wiring::CoreGraph::ChargeReadback::none}) {}

}  // namespace quillmar::selftest
