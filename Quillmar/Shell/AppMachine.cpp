#include "Quillmar/Shell/AppMachine.h"

#include "Quillmar/ControlCore/HardwareDetector.h"
#include "platform/simlink/HwsimProtocol.h"

namespace quillmar::shell {

AppMachine::AppMachine(const platform::HostRoot& root)
    : tools(root),
      processRunner(tools),
      hwsimSocket(platform::HwsimProtocol::socketPath(root)),
      smcService(platform::HwsimSMCService::Options{.socket = hwsimSocket}),
      nativeSMC(smcService),
      smcHelper(smcService),
      powerSources(hwsimSocket),
      powerMonitor(powerSources, smcHelper, processRunner),
      sysctl(platform::SystemSysctl::Options{.hwsimSocket = hwsimSocket}),
      systemMonitor(hostStatistics, sysctl) {}

shared::HardwareProfile AppMachine::detectHardwareProfile() {
    return controlcore::HardwareDetector::detect(
        {[this](const std::string& key) { return nativeSMC.getValue(key); }, sysctl, processRunner});
}

}  // namespace quillmar::shell
