// What the policy tick pays for the tools it runs, against a simulator in this process:
//   - one run of `smc -k KEY -r`, of the kernel tools' `smc` and of `pmset -g batt` (start, one
//     exchange with the simulator, exit), beside the same key read in-process and beside a program that does
//     nothing (the cost of any process here);
//   - the sensor refresh as the daemon makes it (`/bin/bash` running the smc tool for the 20
//     keys), beside the same shell running the do-nothing program 20 times: the floor of that
//     command line on this machine;
//   - the battery report as the daemon reads it (pmset through its process runner).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "bench/BenchSimulator.h"
#include "daemon/hardware/SMCHelper.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/ProcessRunner.h"
#include "platform/simlink/SystemSysctl.h"
#include "shared/Sensors/SMCSensorRefresh.h"

extern char** environ;

namespace {

using namespace quillmar;
using namespace quillmar::platform;

quillmar::bench::BenchSimulator& simulator() {
    static quillmar::bench::BenchSimulator instance({.announceInEnvironment = true});
    return instance;
}

// Starts the program with its output to /dev/null and waits for it; false when it failed.
bool runOnce(const char* program, std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), program);
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error =
        ::posix_spawn(&pid, program, &actions, nullptr, const_cast<char* const*>(arguments.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// CPU time of the processes this one started and reaped, in microseconds.
double childrenMicroseconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// What the started processes cost per iteration, beside the wall time.
class ChildrenCpu {
public:
    explicit ChildrenCpu(benchmark::State& state) : state_(state), start_(childrenMicroseconds()) {}
    ~ChildrenCpu() {
        if (state_.iterations() == 0) return;
        state_.counters["children_cpu_us"] =
            (childrenMicroseconds() - start_) / static_cast<double>(state_.iterations());
    }

private:
    benchmark::State& state_;
    double start_;
};

void runProgram(benchmark::State& state, const char* program, const std::vector<const char*>& arguments) {
    simulator();
    std::int64_t failed = 0;
    ChildrenCpu children(state);
    for (auto _ : state) failed += runOnce(program, arguments) ? 0 : 1;
    state.SetItemsProcessed(state.iterations());
    if (failed > 0) state.SkipWithError("some runs failed");
}

void BM_SmcToolRun(benchmark::State& state) {
    runProgram(state, QUILLMAR_SMC_TOOL, {"-k", "TB0T", "-r"});
}
BENCHMARK(BM_SmcToolRun)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PmsetToolRun(benchmark::State& state) {
    runProgram(state, QUILLMAR_PMSET_TOOL, {"-g", "batt"});
}
BENCHMARK(BM_PmsetToolRun)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The program `smc` hands its run to where the host root has a "/sys": its own start-up is what
// a run costs there beyond the smc tool's, so it stays linked with nothing but the C++ runtime.
void BM_KernelToolsSmcRun(benchmark::State& state) {
    runProgram(state, QUILLMAR_KERNEL_TOOLS, {"smc", "-k", "TB0T", "-r"});
}
BENCHMARK(BM_KernelToolsSmcRun)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_EmptyProgramRun(benchmark::State& state) {
    runProgram(state, QUILLMAR_EMPTY_PROGRAM, {});
}
BENCHMARK(BM_EmptyProgramRun)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The anchor: the key's two SMC calls straight on the simulated machine.
void BM_InProcessSMCRead(benchmark::State& state) {
    quillmar::bench::BenchSimulator& sim = simulator();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sim.readKeyInProcess("TB0T"));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InProcessSMCRead)->Unit(benchmark::kMicrosecond);

// The daemon's sensor helper with the tools of this build in place of the installed ones.
struct Sensors {
    Sensors() {
        simulator();
        options.tools.setOverride(hardware::SMCHelper::kSmcPath, QUILLMAR_SMC_TOOL);
        options.tools.setOverride(hardware::SMCHelper::kPmsetPath, QUILLMAR_PMSET_TOOL);
        options.console = &quiet;
        // Every battery read runs pmset, as the first caller of a tick does.
        options.batteryReportMaxAge = std::chrono::milliseconds(0);
        runner = std::make_unique<SystemProcessRunner>(options.tools);
        helper = std::make_unique<hardware::SMCHelper>(*runner, sysctl, options);
    }
    ConsoleLog quiet{[](const std::string&) {}};
    SystemSysctl sysctl;
    hardware::SMCHelper::Options options;
    std::unique_ptr<SystemProcessRunner> runner;
    std::unique_ptr<hardware::SMCHelper> helper;
};

void BM_SensorRefresh(benchmark::State& state) {
    Sensors sensors;
    ChildrenCpu children(state);
    for (auto _ : state) sensors.helper->refreshAll();
    if (sensors.helper->readAllTemperatures().size() < 10) state.SkipWithError("the refresh read no sensors");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SensorRefresh)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same runs with the do-nothing program in place of the smc tool.
void BM_SensorRefreshFloor(benchmark::State& state) {
    SystemProcessRunner runner;
    ChildrenCpu children(state);
    for (auto _ : state) {
        const auto outcome = shared::SMCSensorRefresh::run(runner, {.smcTool = QUILLMAR_EMPTY_PROGRAM});
        if (outcome.failure != "smc tool printed no readings") state.SkipWithError("the runs failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SensorRefreshFloor)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BatteryReport(benchmark::State& state) {
    Sensors sensors;
    ChildrenCpu children(state);
    for (auto _ : state) {
        if (!sensors.helper->getBatteryPercentage()) state.SkipWithError("no battery level");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BatteryReport)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
