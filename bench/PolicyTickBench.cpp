// CPU cost of one policy tick with a fan curve under a valid app lease: snapshot, sensor
// reads, interlocks, curve evaluation, smoothing and one arbitrated two-fan commit with
// read-back. The SMC and sensors are in-memory, so this is the engine's own cost per second.
#include <benchmark/benchmark.h>

#include <memory>

#include "daemon/policy/CollisionArbitrator.h"
#include "daemon/policy/DeadManSwitch.h"
#include "daemon/policy/PolicyEngine.h"
#include "platform/core/ManualQueue.h"
#include "tests/support/FakeFanSMC.h"
#include "tests/support/FakePolicyHardware.h"
#include "tests/support/FixedCPUSensor.h"

namespace {

using namespace quillmar;

// Drops every record and reports each flush as done at once, so neither storage nor waiting on a
// log adds to the measured tick.
class NullEventLog final : public policy::PolicyEventLog {
public:
    void recordDecisionEvent(const std::string&, const std::string&, const nlohmann::json&, const std::string&,
                             const std::string&, const std::string&) override {}
    void recordRestoreEvent(const std::string&, const std::vector<std::string>&, const std::string&,
                            const std::vector<std::string>&, const std::string&) override {}
    void log(const std::string&, const std::string&) override {}
    bool flushPendingWrites(double) override { return true; }
};

void BM_PolicyTickWithCurve(benchmark::State& state) {
    // Locals are destroyed in reverse order: the engine goes first, and the clock, log and fakes
    // handed to it by reference are still alive while it goes. Keep them declared above what uses
    // them.
    platform::ManualClock clock;
    platform::CapturedLog console;
    NullEventLog events;
    testing::FakeFanSMC smc;
    testing::FixedCPUSensor cpuSensor;
    policy::CollisionArbitrator arbitrator(
        std::make_unique<platform::ManualQueue>(policy::CollisionArbitrator::kQueueLabel, clock),
        {smc, cpuSensor, events, &clock});
    policy::DeadManSwitch deadManSwitch(
        std::make_unique<platform::ManualQueue>(policy::DeadManSwitch::kQueueLabel, clock), arbitrator, events);
    testing::FakePolicyHardware hw;
    hw.fanControlAllowed = true;
    double temp = 50;
    policy::PolicyEngine engine(
        std::make_unique<platform::ManualQueue>(policy::PolicyEngine::kConfigQueueLabel, clock),
        std::make_unique<platform::ManualQueue>(policy::PolicyEngine::kRuntimeControlQueueLabel, clock),
        hw.collaborators(arbitrator, deadManSwitch, events, clock, console.log()));
    engine.updateConfiguration([](auto& config) { config.fanPolicyEnabled = true; });
    for (auto _ : state) {
        // Renewed from the same clock before each tick, so the heartbeat is current however many
        // iterations the benchmark picks.
        engine.setLastAppHeartbeat(clock.now());
        // Sweeps the input so that successive ticks see different temperatures: the first is 50.5,
        // it climbs by 0.5 to 90.5, and the next drops to 45. From then on a sweep is 92 ticks
        // long.
        temp = temp > 90 ? 45 : temp + 0.5;
        hw.cpuTemp = temp;
        // Carries the same value as cpuTemp, so both sources agree. The list is built inside the
        // timed loop and counts towards the reported time.
        hw.temperatures = {{shared::Uuid(), "TC0P", "CPU", "CPU", temp}};
        engine.tick();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PolicyTickWithCurve);

}  // namespace

BENCHMARK_MAIN();
