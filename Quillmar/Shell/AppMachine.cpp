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

AppMachine::AppMachine(const platform::HostRoot& root)
    : tools(root),
      processRunner(tools),
      hwsimSocket(platform::HwsimProtocol::socketPath(root)),
      hardware(hardwareOptions(root, hwsimSocket)),
      nativeSMC(hardware.smc()),
      smcHelper(hardware.smc()),
      powerSources(hardware.powerSources()),
      powerMonitor(powerSources, smcHelper, processRunner),
      sysctl(platform::SystemSysctl::Options{.hwsimSocket = hwsimSocket}),
      systemMonitor(hostStatistics, sysctl) {}

shared::HardwareProfile AppMachine::detectHardwareProfile() {
    return controlcore::HardwareDetector::detect(
        {[this](const std::string& key) { return nativeSMC.getValue(key); }, sysctl, processRunner});
}

}  // namespace quillmar::shell
