#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "Quillmar/ControlCore/FanMaximumReader.h"
#include "Quillmar/ControlCore/NativeSMC.h"
#include "Quillmar/ControlCore/PowerSourceMonitor.h"
#include "Quillmar/ControlCore/SMCHelper.h"
#include "Quillmar/ControlCore/SystemMonitor.h"
#include "Quillmar/Shell/BatteryHelperOnboardingInstaller.h"
#include "platform/core/HostRoot.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/ToolPaths.h"
#include "platform/simlink/HostHardware.h"
#include "platform/simlink/SystemSysctl.h"
#include "platform/sysinfo/ProcHostStatistics.h"
#include "platform/sysinfo/ProcProcessTable.h"
#include "shared/DaemonLink/HardwareProfile.h"

namespace quillmar::shell {

// This host as the app reads it: the system tools, the machine's SMC and power sources,
// the kernel's statistics and process list, and the app's own readers over them. Built once,
// from the host root, by the app's composition; every read here blocks, so none is made on the
// main queue. The sensor figures are read in this process; where the machine is the kernel's,
// no read starts a tool, as the tools would only read the same attributes again.
struct AppMachine {
    // `runner` starts the app's tools; absent, the system's processes below the root's tools.
    explicit AppMachine(const platform::HostRoot& root, std::unique_ptr<platform::ProcessRunner> runner = nullptr);

    AppMachine(const AppMachine&) = delete;
    AppMachine& operator=(const AppMachine&) = delete;

    // The machine's profile as this host detects it (the SMC's fan count, sysctl's model and
    // processor, the battery from the kernel or pmset), for before the daemon has sent its own.
    shared::HardwareProfile detectHardwareProfile();
    // The battery helper's onboarding as this host needs it: over the kernel's battery, its
    // threshold; over the simulated Mac, the helper, whose probe reads the simulator.
    BatteryHelperOnboardingInstaller::Environment batteryHelperEnvironment(const platform::HostRoot& root) const;

    platform::ToolPaths tools;
    std::unique_ptr<platform::ProcessRunner> ownRunner;
    platform::ProcessRunner& processRunner;
    std::filesystem::path hwsimSocket;
    // The SMC and power sources by the rule every program follows (the kernel's or the
    // simulated Mac's); the app only reads them, so it keeps no record for handing back.
    platform::HostHardware hardware;
    controlcore::NativeSMC nativeSMC;
    controlcore::SMCHelper smcHelper;
    platform::PowerSources& powerSources;
    controlcore::PowerSourceMonitor powerMonitor;
    platform::ProcHostStatistics hostStatistics;
    platform::ProcProcessTable processTable;
    platform::SystemSysctl sysctl;
    controlcore::SystemMonitor systemMonitor;

    // The fans' maximum speeds as the app's own SMC reader finds them.
    class FanMaximum final : public controlcore::FanMaximumReader {
    public:
        explicit FanMaximum(controlcore::NativeSMC& smc) : smc_(smc) {}
        std::int64_t maxFanRPM(int fanIndex) override { return smc_.getMaxFanRPM(fanIndex); }

    private:
        controlcore::NativeSMC& smc_;
    };
    FanMaximum fanMaximum{nativeSMC};
};

}  // namespace quillmar::shell
