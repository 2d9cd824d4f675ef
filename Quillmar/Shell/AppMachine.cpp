/*
 * Builds the app's readers over one hardware object, one sysctl source and one process runner.
 * Whether the kernel supplies the SMC and the power sources then decides how the battery is
 * detected, whether the power monitor gets a process runner, and how the battery helper's
 * environment is filled in.
 */
#include "Quillmar/Shell/AppMachine.h"

#include "Quillmar/ControlCore/HardwareDetector.h"
#include "platform/simlink/HwsimProtocol.h"

namespace quillmar::shell {
namespace {

platform::HostHardware::Options hardwareOptions(const platform::HostRoot& root, const std::filesystem::path& socket) {
    platform::HostHardware::Options options;
    options.root = root;
    options.hwsimSocket = socket;
    options.recordsVanilla = false;
    return options;
}

}  // namespace

// Members initialise in the order the struct declares them, whatever this list says. The default
// runner needs tools, and the SMC and power readers need hardware, so moving a declaration can
// hand over an object not yet built.
AppMachine::AppMachine(const platform::HostRoot& root, std::unique_ptr<platform::ProcessRunner> runner)
    : tools(root),
      ownRunner(runner ? std::move(runner) : std::make_unique<platform::SystemProcessRunner>(tools)),
      processRunner(*ownRunner),
      hwsimSocket(platform::HwsimProtocol::socketPath(root)),
      hardware(hardwareOptions(root, hwsimSocket)),
      nativeSMC(hardware.smc()),
      smcHelper(hardware.smc()),
      powerSources(hardware.powerSources()),
      powerMonitor(powerSources, smcHelper, hardware.kernelPowerSources() ? nullptr : &processRunner),
      sysctl(platform::SystemSysctl::Options{.hwsimSocket = hwsimSocket}),
      systemMonitor(hostStatistics, sysctl) {}

// With kernel power sources, an empty list of descriptions counts as no battery; otherwise
// hasBattery stays as the detector's sources define it.
shared::HardwareProfile AppMachine::detectHardwareProfile() {
    controlcore::HardwareDetector::Sources sources{[this](const std::string& key) { return nativeSMC.getValue(key); },
                                                   sysctl, processRunner};
    // The kernel's battery is read here; `pmset` would read the same attributes in a process.
    if (hardware.kernelPowerSources())
        sources.hasBattery = [this] { return !powerSources.powerSourceDescriptions().empty(); };
    return controlcore::HardwareDetector::detect(sources);
}

BatteryHelperOnboardingInstaller::Environment AppMachine::batteryHelperEnvironment(
    const platform::HostRoot& root) const {
    auto environment = BatteryHelperOnboardingInstaller::standardEnvironment(root);
    // This asks about the SMC, not the power sources as detection does; the two answers are
    // separate and should not be swapped.
    if (hardware.kernelSMC()) {
        environment.machine = BatteryHelperOnboardingInstaller::Machine::kernel;
        environment.kernelChargeLimit = hardware.kernelChargeLimit();
    } else {
        environment.probeAlsoDependsOn = {hwsimSocket};
    }
    return environment;
}

}  // namespace quillmar::shell
