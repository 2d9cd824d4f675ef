#include "daemon/wiring/ProductionMachine.h"

#include "platform/simlink/HwsimProtocol.h"

namespace quillmar::wiring {
namespace {

constexpr const char* kSysfsVanillaRecordPath = "/Library/Application Support/Quillmar/sysfs-vanilla.json";

platform::HwsimSMCService::Options smcOptions(const platform::HostRoot& root) {
    platform::HwsimSMCService::Options options;
    options.socket = root.resolve(platform::HwsimProtocol::kSocketMacPath);
    return options;
}

platform::SystemSysctl::Options sysctlOptions(const platform::HostRoot& root) {
    platform::SystemSysctl::Options options;
    options.hwsimSocket = root.resolve(platform::HwsimProtocol::kSocketMacPath);
    return options;
}

hardware::SMCHelper::Options helperOptions(const platform::HostRoot& root) {
    hardware::SMCHelper::Options options;
    options.tools = platform::ToolPaths(root);
    return options;
}

}  // namespace

ProductionMachine::ProductionMachine(const platform::HostRoot& root)
    : sysfs_(root.resolve("/sys")),
      sysfsSMC_(sysfs_, root.resolve(kSysfsVanillaRecordPath)),
      hwsimSMC_(smcOptions(root)),
      sysctl_(sysctlOptions(root)),
      hwsimPower_(root.resolve(platform::HwsimProtocol::kSocketMacPath)),
      toolRunner_(platform::ToolPaths(root)),
      sensors_(toolRunner_, sysctl_, helperOptions(root)) {
    kernelSMC_ = sysfsSMC_.available();
    kernelPower_ = kernelSMC_ || root.root() == "/";
    // A run that ended without handing the machine back left its record: put back what it
    // found before anything reads the machine as it is now.
    if (kernelSMC_) sysfsSMC_.restoreVanilla();
}

Machine ProductionMachine::machine() {
    platform::SMCService& smc = kernelSMC_ ? static_cast<platform::SMCService&>(sysfsSMC_) : hwsimSMC_;
    return {.smcService = smc,
            .sensors = sensors_,
            .sleep = sleep_,
            .sysctl = sysctl_,
            .powerSources = kernelPower_ ? static_cast<platform::PowerSources&>(sysfsPower_) : hwsimPower_,
            .hostStatistics = hostStatistics_,
            .processTable = processTable_,
            .toolRunner = toolRunner_};
}

}  // namespace quillmar::wiring
