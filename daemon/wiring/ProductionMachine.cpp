#include "daemon/wiring/ProductionMachine.h"

#include <sys/utsname.h>

#include "platform/simlink/HwsimProtocol.h"

namespace quillmar::wiring {
namespace {

// As the Mac names it: "arm64" for aarch64, else the kernel's own name ("x86_64").
std::string kernelArchitecture() {
    utsname name{};
    if (::uname(&name) != 0) return "unknown";
    const std::string machine = name.machine;
    return machine == "aarch64" ? "arm64" : machine;
}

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

ProductionMachine::ProductionMachine(const platform::HostRoot& root,
                                     std::unique_ptr<platform::DeviceEvents> deviceEvents)
    : hardware_(hardwareOptions(root)),
      sysctl_(sysctlOptions(root)),
      toolRunner_(platform::ToolPaths(root)),
      sensors_(toolRunner_, sysctl_, helperOptions(root)),
      kernelPower_(hardware_.powerSources(), platform::SystemClock::shared(), std::chrono::seconds(1)),
      kernelSensors_(hardware_.smc(), kernelPower_),
      deviceEvents_(std::move(deviceEvents)) {
    // A run that ended without handing the machine back left its record: put back what it
    // found before anything reads the machine as it is now.
    if (hardware_.kernelSMC()) hardware_.sysfsSMC().restoreVanilla();
    if (deviceEvents_ && (hardware_.kernelSMC() || hardware_.kernelPowerSources())) {
        deviceEvents_->watch([this] { hardware_.devicesChanged(); });
    }
}

std::unique_ptr<platform::DeviceEvents> ProductionMachine::deviceEventsFor(const platform::HostRoot& root) {
    // Below a private root the devices are a tree of their own: the machine's uevents are not
    // about them.
    if (root.root() != "/") return nullptr;
    return std::make_unique<platform::NetlinkDeviceEvents>();
}

Machine ProductionMachine::machine() {
    return {.smcService = hardware_.smc(),
            .sensors = hardware_.kernelPowerSources() ? static_cast<hardware::MachineSensors&>(kernelSensors_)
                                                      : static_cast<hardware::MachineSensors&>(sensors_),
            .sleep = hardware_.kernelPowerSources() ? static_cast<policy::SleepControl&>(kernelSleep_)
                                                    : static_cast<policy::SleepControl&>(sleep_),
            .sysctl = sysctl_,
            .powerSources = hardware_.kernelPowerSources() ? static_cast<platform::PowerSources&>(kernelPower_)
                                                           : hardware_.powerSources(),
            .hostStatistics = hostStatistics_,
            .processTable = processTable_,
            .toolRunner = toolRunner_,
            .kernelChargeLimit = hardware_.kernelChargeLimit(),
            .kernelSMC = hardware_.kernelSMC(),
            .architecture = hardware_.kernelPowerSources() ? kernelArchitecture() : "arm64"};
}

}  // namespace quillmar::wiring
