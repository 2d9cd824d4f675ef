#pragma once

#include <chrono>
#include <filesystem>

#include "platform/core/HostRoot.h"
#include "platform/core/SysfsAttributes.h"
#include "platform/power/SysfsPowerSources.h"
#include "platform/simlink/HwsimPowerSources.h"
#include "platform/simlink/HwsimSMCService.h"
#include "platform/smc/SysfsSMCService.h"

namespace quillmar::platform {

// The SMC and the power sources of the machine below a host root, chosen by the one rule every
// program follows (the daemon, the app and the tools alike): the kernel's when the root's "/sys"
// offers any interface the kernel SMC answers from, else the simulated Mac's. The battery and
// adapter are the kernel's at "/" whatever the SMC, and wherever the SMC is the kernel's.
class HostHardware {
public:
    // Where root records what the kernel's attributes held before its first write; the same
    // file for every program that writes them, so each hands back what the machine had.
    static constexpr const char* kVanillaRecordPath = "/Library/Application Support/Quillmar/sysfs-vanilla.json";

    struct Options {
        HostRoot root{"/"};
        std::filesystem::path hwsimSocket;  // empty: the simulator's path below the root
        std::chrono::milliseconds hwsimTimeout = HwsimClient::kDefaultTimeout;
        // Whether writes are recorded for handing back (the record below the root); a reader
        // that never writes keeps none.
        bool recordsVanilla = true;
    };

    explicit HostHardware(const Options& options);
    HostHardware(const HostHardware&) = delete;
    HostHardware& operator=(const HostHardware&) = delete;

    // Whether the SMC is the kernel's rather than the simulated Mac's.
    bool kernelSMC() const { return kernelSMC_; }
    // Whether the battery and adapter are the kernel's.
    bool kernelPowerSources() const { return kernelPower_; }
    // Whether the kernel's SMC holds the charge limit (a battery's end threshold).
    bool kernelChargeLimit() const { return kernelSMC_ && sysfsSMC_.offersChargeLimit(); }
    SMCService& smc();
    PowerSources& powerSources();
    // The kernel's SMC, to hand back what an ended run left (a no-op when it is not the one).
    SysfsSMCService& sysfsSMC() { return sysfsSMC_; }
    // The devices came or went (the kernel said so): the kernel's SMC and power sources find
    // them again. Without it they are found again only where a read finds one gone.
    void devicesChanged();

private:
    KernelSysfsAttributes sysfs_;
    SysfsSMCService sysfsSMC_;
    HwsimSMCService hwsimSMC_;
    SysfsPowerSources sysfsPower_{sysfs_};
    HwsimPowerSources hwsimPower_;
    bool kernelSMC_ = false;
    bool kernelPower_ = false;
};

}  // namespace quillmar::platform
