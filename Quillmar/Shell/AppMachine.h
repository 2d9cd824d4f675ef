#pragma once

#include <cstdint>
#include <filesystem>

#include "Quillmar/ControlCore/FanMaximumReader.h"
#include "Quillmar/ControlCore/NativeSMC.h"
#include "Quillmar/ControlCore/PowerSourceMonitor.h"
#include "Quillmar/ControlCore/SMCHelper.h"
#include "Quillmar/ControlCore/SystemMonitor.h"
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
// main queue.
struct AppMachine {
    explicit AppMachine(const platform::HostRoot& root);

    AppMachine(const AppMachine&) = delete;
    AppMachine& operator=(const AppMachine&) = delete;

    // The machine's profile as this host detects it (the SMC's fan count, sysctl's model and
    // processor, pmset's battery), for before the daemon has sent its own.
    shared::HardwareProfile detectHardwareProfile();

    platform::ToolPaths tools;
    platform::SystemProcessRunner processRunner;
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
