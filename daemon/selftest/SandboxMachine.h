#pragma once

#include <memory>

#include "daemon/hardware/ProcessSignaling.h"
#include "daemon/selftest/KernelBlockedSMCService.h"
#include "daemon/selftest/SandboxSensors.h"
#include "daemon/wiring/Machine.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/ProcessRunner.h"
#include "platform/power/PowerSources.h"
#include "platform/session/ConsoleUser.h"
#include "platform/sysinfo/HostStatistics.h"
#include "platform/sysinfo/ProcessTable.h"
#include "platform/sysinfo/Sysctl.h"

namespace quillmar::selftest {

// The machine the self-test's graph runs on. Its SMC refuses every kernel call, its sensors
// answer what a case sets, it names no model or processor and has no power source, nobody
// sits at its console and it starts, finds and signals no outside process. Only the kernel's
// load and process table are the real ones, read and never changed.
class SandboxMachine {
public:
    explicit SandboxMachine(const platform::ConsoleLog& console = platform::ConsoleLog::standard());
    ~SandboxMachine();
    SandboxMachine(const SandboxMachine&) = delete;
    SandboxMachine& operator=(const SandboxMachine&) = delete;

    wiring::Machine machine();
    SandboxSensors& sensors() { return sensors_; }

    // The charge limiter's helpers on this machine.
    std::shared_ptr<platform::ProcessRunner> helperRunner() const { return runner_; }
    std::shared_ptr<platform::ConsoleUser> consoleUser() const { return consoleUser_; }
    std::shared_ptr<hardware::ProcessSignaling> helperProcesses() const { return processes_; }

private:
    SandboxSensors sensors_;
    KernelBlockedSMCService smcService_;
    std::unique_ptr<platform::Sysctl> sysctl_;
    std::unique_ptr<platform::PowerSources> powerSources_;
    std::unique_ptr<platform::HostStatistics> hostStatistics_;
    std::unique_ptr<platform::ProcessTable> processTable_;
    std::shared_ptr<platform::ProcessRunner> runner_;
    std::shared_ptr<platform::ConsoleUser> consoleUser_;
    std::shared_ptr<hardware::ProcessSignaling> processes_;
};

}  // namespace quillmar::selftest
