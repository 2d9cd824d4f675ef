/*
 * Builds the kernel's and the simulator's services side by side and fixes at construction which of
 * them answer. The accessors only follow the two flags, so a later change of devices refreshes the
 * kernel's services without choosing again.
 */
#include "platform/simlink/HostHardware.h"

#include "platform/simlink/HwsimProtocol.h"

namespace quillmar::platform {
namespace {

std::filesystem::path hwsimSocket(const HostHardware::Options& options) {
    return options.hwsimSocket.empty() ? options.root.resolve(HwsimProtocol::kSocketMacPath) : options.hwsimSocket;
}

HwsimSMCService::Options smcOptions(const HostHardware::Options& options) {
    HwsimSMCService::Options smc;
    smc.socket = hwsimSocket(options);
    smc.callTimeout = options.hwsimTimeout;
    return smc;
}

}  // namespace

HostHardware::HostHardware(const Options& options)
    : sysfs_(options.root.resolve("/sys")),
      sysfsSMC_(sysfs_, options.recordsVanilla ? options.root.resolve(kVanillaRecordPath) : std::filesystem::path{}),
      hwsimSMC_(smcOptions(options)),
      hwsimPower_(hwsimSocket(options), options.hwsimTimeout) {
    // The SMC is decided first because the power choice builds on it: at "/" without a kernel SMC,
    // the SMC is simulated while the power sources are still the kernel's.
    kernelSMC_ = sysfsSMC_.available();
    kernelPower_ = kernelSMC_ || options.root.root() == "/";
}

void HostHardware::devicesChanged() {
    sysfsSMC_.devicesChanged();
    sysfsPower_.devicesChanged();
}

SMCService& HostHardware::smc() {
    return kernelSMC_ ? static_cast<SMCService&>(sysfsSMC_) : hwsimSMC_;
}

PowerSources& HostHardware::powerSources() {
    return kernelPower_ ? static_cast<PowerSources&>(sysfsPower_) : hwsimPower_;
}

}  // namespace quillmar::platform
