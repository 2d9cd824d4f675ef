#include "daemon/wiring/ProductionMachine.h"

#include "platform/simlink/HwsimProtocol.h"

namespace quillmar::wiring {
namespace {

platform::SystemSysctl::Options sysctlOptions(const platform::HostRoot& root) {
    platform::SystemSysctl::Options options;
    options.hwsimSocket = root.resolve(platform::HwsimProtocol::kSocketMacPath);
    return options;
}

platform::HostHardware::Options hardwareOptions(const platform::HostRoot& root) {
    platform::HostHardware::Options options;
    options.root = root;
    return options;
}

hardware::SMCHelper::Options helperOptions(const platform::HostRoot& root) {
    hardware::SMCHelper::Options options;
    options.tools = platform::ToolPaths(root);
    return options;
}

}  // namespace

ProductionMachine::ProductionMachine(const platform::HostRoot& root)
    : hardware_(hardwareOptions(root)),
      sysctl_(sysctlOptions(root)),
      toolRunner_(platform::ToolPaths(root)),
      sensors_(toolRunner_, sysctl_, helperOptions(root)) {
    // A run that ended without handing the machine back left its record: put back what it
    // found before anything reads the machine as it is now.
    if (hardware_.kernelSMC()) hardware_.sysfsSMC().restoreVanilla();
}

Machine ProductionMachine::machine() {
    return {.smcService = hardware_.smc(),
            .sensors = sensors_,
            .sleep = sleep_,
            .sysctl = sysctl_,
            .powerSources = hardware_.powerSources(),
            .hostStatistics = hostStatistics_,
            .processTable = processTable_,
            .toolRunner = toolRunner_,
            .kernelChargeLimit = hardware_.kernelChargeLimit()};
}

}  // namespace quillmar::wiring
