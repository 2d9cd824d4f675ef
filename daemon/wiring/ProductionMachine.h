#pragma once

#include <memory>

#include "daemon/hardware/KernelMachineSensors.h"
#include "daemon/hardware/SMCHelper.h"
#include "daemon/wiring/HelperSleepControl.h"
#include "daemon/wiring/KernelSleepControl.h"
#include "daemon/wiring/Machine.h"
#include "daemon/wiring/RecentPowerSources.h"
#include "platform/core/DeviceEvents.h"
#include "platform/core/HostRoot.h"
#include "platform/simlink/HostHardware.h"
#include "platform/simlink/SystemSysctl.h"
#include "platform/sysinfo/ProcHostStatistics.h"
#include "platform/sysinfo/ProcProcessTable.h"

namespace quillmar::wiring {

// The machine below a host root as the daemon runs on it: the SMC and power sources
// HostHardware chooses (the kernel's or the simulated Mac's); the simulated Mac's identity, the
// kernel's load and process table. The sensors of the simulated Mac are read through the
// installed `smc` and `pmset` tools; the kernel's machine is read (and its sleep setting
// answered) in this process, through the
// same SMC and power sources the daemon drives, and its devices are found again when the kernel
// says they changed (`deviceEvents`: a uevent source at "/"; none below a private root).
class ProductionMachine {
public:
    explicit ProductionMachine(const platform::HostRoot& root,
                               std::unique_ptr<platform::DeviceEvents> deviceEvents = nullptr);
    ProductionMachine(const ProductionMachine&) = delete;
    ProductionMachine& operator=(const ProductionMachine&) = delete;

    Machine machine();
    // Whether the SMC is the kernel's rather than the simulated Mac's.
    bool kernelSMC() const { return hardware_.kernelSMC(); }
    hardware::SMCHelper& sensorHelper() { return sensors_; }
    // The uevent source the daemon listens to at "/".
    static std::unique_ptr<platform::DeviceEvents> deviceEventsFor(const platform::HostRoot& root);

private:
    platform::HostHardware hardware_;
    platform::SystemSysctl sysctl_;
    platform::ProcHostStatistics hostStatistics_;
    platform::ProcProcessTable processTable_;
    platform::SystemProcessRunner toolRunner_;
    hardware::SMCHelper sensors_;
    // The kernel's battery, read once a tick for the tick, the sensor pass and the socket.
    RecentPowerSources kernelPower_;
    hardware::KernelMachineSensors kernelSensors_;
    HelperSleepControl sleep_{sensors_};
    KernelSleepControl kernelSleep_;
    // Last: it stops calling into the hardware before the hardware goes.
    std::unique_ptr<platform::DeviceEvents> deviceEvents_;
};

}  // namespace quillmar::wiring
