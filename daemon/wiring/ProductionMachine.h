#pragma once

#include "daemon/hardware/SMCHelper.h"
#include "daemon/wiring/HelperSleepControl.h"
#include "daemon/wiring/Machine.h"
#include "platform/core/HostRoot.h"
#include "platform/power/SysfsPowerSources.h"
#include "platform/simlink/HwsimPowerSources.h"
#include "platform/simlink/HwsimSMCService.h"
#include "platform/simlink/SystemSysctl.h"
#include "platform/smc/SysfsSMCService.h"
#include "platform/sysinfo/ProcHostStatistics.h"
#include "platform/sysinfo/ProcProcessTable.h"

namespace quillmar::wiring {

// The machine below a host root as the daemon runs on it: the kernel's fans, sensors and
// charge threshold under the root's "/sys" when it offers any of them, else the simulated
// Mac's SMC; the battery and adapter from "power_supply" at "/" and wherever the SMC is the
// kernel's, else the simulated Mac's; the simulated Mac's identity, the installed `smc` and `pmset` tools behind the
// sensor helper, and the kernel's load and process table.
class ProductionMachine {
public:
    explicit ProductionMachine(const platform::HostRoot& root);
    ProductionMachine(const ProductionMachine&) = delete;
    ProductionMachine& operator=(const ProductionMachine&) = delete;

    Machine machine();
    // Whether the SMC is the kernel's rather than the simulated Mac's.
    bool kernelSMC() const { return kernelSMC_; }
    hardware::SMCHelper& sensorHelper() { return sensors_; }

private:
    platform::KernelSysfsAttributes sysfs_;
    platform::SysfsSMCService sysfsSMC_;
    platform::HwsimSMCService hwsimSMC_;
    bool kernelSMC_ = false;
    platform::SystemSysctl sysctl_;
    platform::HwsimPowerSources hwsimPower_;
    platform::SysfsPowerSources sysfsPower_{sysfs_};
    bool kernelPower_ = false;
    platform::ProcHostStatistics hostStatistics_;
    platform::ProcProcessTable processTable_;
    platform::SystemProcessRunner toolRunner_;
    hardware::SMCHelper sensors_;
    HelperSleepControl sleep_{sensors_};
};

}  // namespace quillmar::wiring
