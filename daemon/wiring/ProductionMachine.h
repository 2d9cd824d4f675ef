#pragma once

#include "daemon/hardware/SMCHelper.h"
#include "daemon/wiring/HelperSleepControl.h"
#include "daemon/wiring/Machine.h"
#include "platform/core/HostRoot.h"
#include "platform/simlink/HostHardware.h"
#include "platform/simlink/SystemSysctl.h"
#include "platform/sysinfo/ProcHostStatistics.h"
#include "platform/sysinfo/ProcProcessTable.h"

namespace quillmar::wiring {

// The machine below a host root as the daemon runs on it: the SMC and power sources
// HostHardware chooses (the kernel's or the simulated Mac's); the simulated Mac's identity, the
// installed `smc` and `pmset` tools behind the sensor helper, and the kernel's load and process
// table.
class ProductionMachine {
public:
    explicit ProductionMachine(const platform::HostRoot& root);
    ProductionMachine(const ProductionMachine&) = delete;
    ProductionMachine& operator=(const ProductionMachine&) = delete;

    Machine machine();
    // Whether the SMC is the kernel's rather than the simulated Mac's.
    bool kernelSMC() const { return hardware_.kernelSMC(); }
    hardware::SMCHelper& sensorHelper() { return sensors_; }

private:
    platform::HostHardware hardware_;
    platform::SystemSysctl sysctl_;
    platform::ProcHostStatistics hostStatistics_;
    platform::ProcProcessTable processTable_;
    platform::SystemProcessRunner toolRunner_;
    hardware::SMCHelper sensors_;
    HelperSleepControl sleep_{sensors_};
};

}  // namespace quillmar::wiring
