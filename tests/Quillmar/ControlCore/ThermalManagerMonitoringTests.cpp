#include <gtest/gtest.h>

#include <filesystem>

#include "Quillmar/ControlCore/ThrottleManagerSwift.h"
#include "platform/power/SysfsPowerSources.h"
#include "platform/smc/SysfsSMCService.h"
#include "tests/Quillmar/ControlCore/ThermalManagerFixture.h"
#include "tests/support/FakeSysfs.h"

namespace quillmar::testing {
namespace {

using controlcore::FanMode;
using controlcore::ThrottleLevel;
using std::chrono::seconds;

class MonitoringLoop : public ThermalManagerFixture {
protected:
    void setCPU(double celsius) { machineSMC.values["TPMP"] = celsius; }
    std::size_t survivalLogLines() const {
        const auto path = dir / "tmp/quillmar_safety.log";
        if (!std::filesystem::exists(path)) return 0;
        const std::string text = dir.read("tmp/quillmar_safety.log");
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
};

TEST_F(MonitoringLoop, PublishesSensorsEverySecond) {
    machineSMC.values = {{"TPMP", 55.0}, {"F0Ac", 1500}, {"F1Ac", 1700}, {"TB0T", 30},
                         {"TB1T", 32},   {"TG0D", 48.0}, {"TPVD", 44.0}};
    auto& m = start();
    advance(seconds(1));
    EXPECT_EQ(m.sensors().cpuTemperature.value(), 55.0);
    EXPECT_EQ(m.sensors().gpuTemperature.value(), 48.0);
    EXPECT_EQ(m.sensors().vramTemperature.value(), 44.0);
    EXPECT_EQ(m.sensors().batteryTemperature.value(), 31.0);
    EXPECT_EQ(m.sensors().currentFanRPM.value(), 1700);
    ASSERT_EQ(m.sensors().historyData.value().size(), 1u);
    EXPECT_EQ(m.sensors().historyData.value()[0].gpuTemp, 48.0);

    machineSMC.values.erase("TG0D");
    advance(seconds(1));
    EXPECT_EQ(m.sensors().gpuTemperature.value(), 40.0);
}

// Over the kernel's attributes the pass reads in this process, as the app's machine sets it up
// there: the figures arrive, and a desktop's missing battery charge is not looked for again
// with `pmset` at every pass, as it is where the tool is the only other source.
TEST_F(MonitoringLoop, OverTheKernelsAttributesThePassStartsNoProcess) {
    TempDir tree;
    FakeSysfs sysfs{tree / "sys"};
    sysfs.addPwmFan("hwmon3", 5200);
    platform::SysfsSMCService kernelSMC(sysfs, {});
    platform::SysfsPowerSources kernelPower(sysfs);
    controlcore::SMCHelper kernelHelper(kernelSMC);
    controlcore::PowerSourceMonitor kernelMonitor(kernelPower, kernelHelper, nullptr);

    powerSources.descriptions.clear();  // the simulated desktop: no battery, pmset looked at
    start();
    advance(seconds(2));
    EXPECT_FALSE(runner.runs.empty());

    manager.reset();
    runner.runs.clear();
    smcInUse = &kernelHelper;
    powerInUse = &kernelMonitor;
    auto& m = start();
    advance(seconds(3));
    EXPECT_EQ(m.sensors().cpuTemperature.value(), 47.0);
    EXPECT_EQ(m.sensors().currentFanRPM.value(), 2300);
    ASSERT_EQ(m.sensors().historyData.value().size(), 3u);
    for (const auto& run : runner.runs) ADD_FAILURE() << "the pass started " << run.executable;
}

TEST_F(MonitoringLoop, KeepsOneMinuteOfHistory) {
    auto& m = start();
    advance(seconds(61));
    const auto& history = m.sensors().historyData.value();
    ASSERT_EQ(history.size(), 60u);
    EXPECT_LT(history.front().timestamp, history.back().timestamp);
    EXPECT_EQ(history.back().timestamp, clock.now());
}

// The ticks run on the sensor queue: the main queue is woken once a second by the snapshot alone,
// and a snapshot it has not applied yet holds the next refresh back.
TEST_F(MonitoringLoop, SkipsTicksWhileASnapshotIsNotYetApplied) {
    auto& m = start();
    const auto mainTasksBefore = mainQueue.pendingCount();
    clock.advance(seconds(1));
    sensorQueue.runUntilIdle();  // the tick reads and hands the snapshot over
    ASSERT_EQ(mainQueue.pendingCount(), mainTasksBefore + 1);
    clock.advance(seconds(1));
    sensorQueue.runUntilIdle();  // the next tick finds it not yet applied and is dropped
    EXPECT_EQ(mainQueue.pendingCount(), mainTasksBefore + 1);
    settle();
    EXPECT_EQ(m.sensors().historyData.value().size(), 1u);
    clock.advance(seconds(1));
    settle();
    EXPECT_EQ(m.sensors().historyData.value().size(), 2u);
}

TEST_F(MonitoringLoop, RaisesTheSurvivalAlarmOncePerIncident) {
    texts["survival.notification.title"] = "Survival mode";
    texts["survival.notification.body"] = "CPU at %s°C, 100%% of the limit";
    processTable.processes = {{4242, {"llama-server", 8}}};
    auto& m = start();
    setCPU(91.0);
    advance(seconds(9));
    EXPECT_EQ(m.monitoring().throttleManager().currentLevel(), ThrottleLevel::level3);  // from the first hot tick
    EXPECT_EQ(notifications.count(), 0u);
    advance(seconds(3));  // ticks 10, 11 and 12
    EXPECT_EQ(m.monitoring().highTempDuration(), 12);
    ASSERT_EQ(notifications.count(), 1u);
    EXPECT_EQ(notifications.requests()[0].title, "Survival mode");
    EXPECT_EQ(notifications.requests()[0].body, "CPU at 91°C, 100% of the limit");
    EXPECT_EQ(console.count("⚠️ [SURVIVAL MODE] CRITICAL TEMPERATURE DETECTED: 91.0°C sustained for 10s."), 1u);
    EXPECT_EQ(survivalLogLines(), 1u);

    setCPU(89.0);
    advance(seconds(1));
    EXPECT_EQ(m.monitoring().highTempDuration(), 0);
    EXPECT_EQ(m.monitoring().throttleManager().currentLevel(), ThrottleLevel::level2);

    // A new incident raises a new alarm.
    setCPU(92.4);
    advance(seconds(10));
    ASSERT_EQ(notifications.count(), 2u);
    EXPECT_EQ(notifications.requests()[1].body, "CPU at 92°C, 100% of the limit");
    EXPECT_EQ(survivalLogLines(), 2u);
}

TEST_F(MonitoringLoop, NeverAppendsToALinkedSurvivalLog) {
    const auto victim = dir.write("victim.txt", "keep\n");
    std::filesystem::create_directories(dir / "tmp");
    std::filesystem::create_symlink(victim, dir / "tmp/quillmar_safety.log");
    auto& m = start();
    setCPU(95.0);
    advance(seconds(10));
    EXPECT_EQ(m.monitoring().highTempDuration(), 10);
    EXPECT_EQ(notifications.count(), 1u);  // the alarm itself still goes out
    EXPECT_EQ(dir.read("victim.txt"), "keep\n");
}

TEST_F(MonitoringLoop, ThrottlesByTemperatureBands) {
    auto& m = start();
    struct Step {
        double cpu;
        ThrottleLevel level;
    };
    const Step steps[] = {{75, ThrottleLevel::level1},   {67, ThrottleLevel::level1},  // 65…70 keeps the level
                          {64.9, ThrottleLevel::normal}, {67, ThrottleLevel::normal},
                          {80, ThrottleLevel::level2},   {90, ThrottleLevel::level3}};
    for (const auto& step : steps) {
        setCPU(step.cpu);
        advance(seconds(1));
        EXPECT_EQ(m.monitoring().throttleManager().currentLevel(), step.level) << step.cpu;
    }
}

// The throttle is the list's one user: it is made every sixth refresh while the CPU is warm
// enough for the throttle to act, not at all while it is cool.
TEST_F(MonitoringLoop, ScansForModelProcessesOnEverySixthRefreshWhileTheThrottleMayAct) {
    processTable.processes = {{77, {"LM Studio", 1}}};
    setCPU(72.0);
    auto& m = start();
    advance(seconds(5));
    EXPECT_EQ(m.sensors().llmState.value(), controlcore::LLMState::idle);
    advance(seconds(1));
    EXPECT_EQ(m.sensors().llmState.value(), controlcore::LLMState::keepAlive);
    EXPECT_EQ(m.monitoring().throttleManager().currentPids(), std::vector<std::int64_t>{77});

    processTable.processes = {{78, {"LM Studio", 1}}};
    advance(seconds(5));
    EXPECT_EQ(m.monitoring().throttleManager().currentPids(), std::vector<std::int64_t>{77});
    advance(seconds(1));
    EXPECT_EQ(m.monitoring().throttleManager().currentPids(), std::vector<std::int64_t>{78});
}

TEST_F(MonitoringLoop, ListsModelProcessesAtOnceWhenTheCPUWarmsUpAndNotWhileItIsCool) {
    processTable.processes = {{77, {"LM Studio", 1}}};
    setCPU(50.0);
    auto& m = start();
    advance(seconds(12));
    EXPECT_EQ(m.sensors().llmState.value(), controlcore::LLMState::idle);
    EXPECT_TRUE(m.monitoring().throttleManager().currentPids().empty());

    // Straight to the throttle's first band: the pass that finds it warm lists them, so the
    // throttle holds back the processes running now.
    setCPU(75.0);
    advance(seconds(1));
    EXPECT_EQ(m.monitoring().throttleManager().currentLevel(), ThrottleLevel::level1);
    EXPECT_EQ(m.monitoring().throttleManager().currentPids(), std::vector<std::int64_t>{77});
    EXPECT_EQ(m.sensors().llmState.value(), controlcore::LLMState::keepAlive);
}

TEST_F(MonitoringLoop, RecordsTheSystemsFanBehaviourOnlyInAutomaticMode) {
    fanMaximum.fan0 = 5000;
    fanMaximum.fan1 = 2000;
    machineSMC.values = {{"TPMP", 60.0}, {"F0Ac", 2500}, {"F1Ac", 1000}};
    auto& m = start();
    EXPECT_EQ(m.fan().detectedFanMaxRPM.value(), 5000);
    advance(seconds(1));
    ASSERT_EQ(m.fan().macOSFanCurveSamples.value().size(), 1u);
    const auto sample = m.fan().macOSFanCurveSamples.value()[0];
    EXPECT_EQ(sample.fanPercent, 50.0);
    EXPECT_EQ(sample.rpm, 2500);
    EXPECT_EQ(sample.dominantSensor, "CPU");

    machineSMC.values["F0Ac"] = 6000;
    machineSMC.values["TPMP"] = 70.0;
    advance(seconds(1));
    EXPECT_EQ(m.fan().macOSFanCurveSamples.value().back().fanPercent, 100.0);  // clamped from 120

    const auto recorded = m.fan().macOSFanCurveSamples.value().size();
    m.fan().fanMode.set(FanMode::manual);
    machineSMC.values["TPMP"] = 80.0;
    advance(seconds(1));
    EXPECT_EQ(m.fan().macOSFanCurveSamples.value().size(), recorded);

    m.fan().fanMode.set(FanMode::automatic);
    machineSMC.values["F0Ac"] = 0;
    machineSMC.values["F1Ac"] = 0;
    advance(seconds(1));
    EXPECT_EQ(m.fan().macOSFanCurveSamples.value().size(), recorded);
}

// The fan page asks for the fans' maximum at every visit, and a read of the SMC can hang with
// it: the main queue (the GUI thread) hands the read to the analysis queue and keeps the
// maximum known so far until it is in.
TEST_F(MonitoringLoop, TheFansMaximumIsNeverReadOnTheGuiThread) {
    fanMaximum.fan0 = 0;  // not readable yet: the tick's samples ask for it too
    fanMaximum.fan1 = 0;
    machineSMC.values = {{"TPMP", 60.0}, {"F0Ac", 2500}, {"F1Ac", 1000}};
    auto& m = start();
    const auto onTheGuiThread = [&](const std::function<void()>& work) {
        GuiThreadGuard::Scope gui;
        work();
        mainQueue.runUntilIdle();
    };
    const auto allButTheGuiThread = [&] {
        for (int round = 0; round < 4; ++round) {
            for (auto* queue : queues())
                if (queue != &mainQueue) queue->runUntilIdle();
            onTheGuiThread([] {});
        }
    };

    fanMaximum.fan0 = 5000;
    onTheGuiThread([&] { m.refreshMacOSFanCurveAnalysis(); });
    EXPECT_EQ(m.fan().detectedFanMaxRPM.value(), 6000) << "the maximum known so far, until the read is in";
    allButTheGuiThread();
    EXPECT_EQ(m.fan().detectedFanMaxRPM.value(), 5000);

    fanMaximum.fan0 = 0;
    onTheGuiThread([&] { m.refreshMacOSFanCurveAnalysis(); });
    allButTheGuiThread();
    onTheGuiThread([&] { clock.advance(seconds(1)); });
    allButTheGuiThread();
    ASSERT_FALSE(m.fan().macOSFanCurveSamples.value().empty());
    EXPECT_EQ(m.fan().macOSFanCurveSamples.value().back().fanMaxRPM, 6000);
}

TEST_F(MonitoringLoop, ShowsTheCurvesTargetOnlyForManualControl) {
    auto& m = start();
    fancurve::FanCurveSettings left, right;
    left.name = right.name = "test";
    left.points = {fancurve::CurvePoint::make(40, 20), fancurve::CurvePoint::make(80, 60)};
    right.points = {fancurve::CurvePoint::make(40, 50), fancurve::CurvePoint::make(80, 90)};
    m.fan().currentCurve.set(left);
    m.fan().currentCurveRight.set(right);
    setCPU(60);
    advance(seconds(1));
    EXPECT_EQ(m.fan().targetFanPercent.value(), 0);
    m.fan().fanMode.set(FanMode::manual);
    advance(seconds(1));
    EXPECT_EQ(m.fan().targetFanPercent.value(), 40);
    m.fan().isUnifiedFanControl.set(false);
    advance(seconds(1));
    EXPECT_EQ(m.fan().targetFanPercent.value(), 70);
}

}  // namespace
}  // namespace quillmar::testing
