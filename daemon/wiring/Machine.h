#pragma once

#include <string>

#include "daemon/hardware/MachineSensors.h"
#include "daemon/policy/SleepControl.h"
#include "platform/core/ProcessRunner.h"
#include "platform/power/PowerSources.h"
#include "platform/smc/SMCService.h"
#include "platform/sysinfo/HostStatistics.h"
#include "platform/sysinfo/ProcessTable.h"
#include "platform/sysinfo/Sysctl.h"

namespace quillmar::wiring {

// The machine a core graph reads and drives: its SMC, its sensors and sleep flag, and the
// platform's views of its identity, power, load and processes. Whoever builds the graph owns
// these and keeps them alive for as long as the graph.
struct Machine {
    platform::SMCService& smcService;
    hardware::MachineSensors& sensors;
    policy::SleepControl& sleep;
    platform::Sysctl& sysctl;
    platform::PowerSources& powerSources;
    platform::HostStatistics& hostStatistics;
    platform::ProcessTable& processTable;
    // The read-only tools of the hardware profile ("system_profiler").
    platform::ProcessRunner& toolRunner;
    // The kernel holds the battery's charge limit (a power_supply threshold the SMC answers).
    bool kernelChargeLimit = false;
    // The SMC is the kernel's drivers: a fan target a driver rounds is taken, and the machine
    // is not chosen by a Mac's model name.
    bool kernelSMC = false;
    // The processor architecture the hardware profile reports: the simulated Mac's "arm64", or
    // the kernel machine's own.
    std::string architecture = "arm64";
};

}  // namespace quillmar::wiring
