// SMC key reads per second through the simulated Mac's transport: each read is the two
// calls a client makes (key information, then the bytes) over quillmar-hwsim's socket, with
// one connection per client thread. The daemon reads a few dozen keys a second; the numbers
// here show how far below the simulator's limit that stays, also with many clients at once.
// The in-process baseline is the same reads straight on the machine, without the socket.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>

#include "bench/BenchSimulator.h"
#include "platform/simlink/HwsimSMCService.h"
#include "platform/smc/SMCKeyClient.h"

namespace {

using namespace quillmar::platform;

// What the daemon's sensor refresh and fan policy read.
constexpr std::array kKeys = {"TPMP", "TPDX", "TCHP", "TCMz", "TG0D", "TPVD", "TB0T", "TB1T", "TB2T",
                              "TD00", "TD10", "TAOL", "Ts0P", "Ts1P", "TMVR", "F0Ac", "F1Ac", "PSTR",
                              "PCPC", "ACID", "F0Mx", "F1Mx", "F0md", "F0Tg", "CHTE", "CHIE", "FNum"};

quillmar::bench::BenchSimulator& simulator() {
    static quillmar::bench::BenchSimulator instance({.announceInEnvironment = false});
    return instance;
}

void BM_SMCKeyReadThroughTransport(benchmark::State& state) {
    HwsimSMCService::Options options;
    options.socket = simulator().socketPath();
    auto opened = HwsimSMCService(options).open();
    if (!opened.connection) {
        state.SkipWithError("no simulator");
        return;
    }
    SMCKeyClient smc(*opened.connection);
    std::size_t next = static_cast<std::size_t>(state.thread_index());
    std::int64_t failed = 0;
    for (auto _ : state) {
        auto value = smc.read(kKeys[next++ % kKeys.size()]);
        failed += value.ok() ? 0 : 1;
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_SMCKeyReadThroughTransport)->ThreadRange(1, 32)->UseRealTime();

void BM_SMCKeyReadInProcess(benchmark::State& state) {
    quillmar::bench::BenchSimulator& sim = simulator();
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sim.readKeyInProcess(kKeys[next++ % kKeys.size()]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SMCKeyReadInProcess);

}  // namespace

BENCHMARK_MAIN();
