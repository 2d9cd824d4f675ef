/*
 * Checks reading and setting monitor controls over DDC, from single bus transactions up to the
 * brightness keys and the journal entry for a failed layout rollback. Most tests use the assembled
 * display parts on a simulated display set, where clock and queues move only when a test or an
 * injected pause moves them. A change follows one path: read the current value and maximum, scale
 * the target, write, pause, read back, and write the old value again when that fails or differs.
 * Two tests build the controller from their own read and write functions, to break that path at an
 * exact point.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <fstream>

#include "Quillmar/Utilities/Displays/DisplaysAssembly.h"
#include "platform/core/ManualQueue.h"
#include "platform/display/SimulatedDisplaySet.h"
#include "platform/display/SimulatedScreenCapture.h"
#include "tests/Quillmar/Utilities/Displays/ThrownDisplayError.h"
#include "tests/support/TempDir.h"

namespace quillmar::utilities::displays {
namespace {

using Case = DisplayControllerError::Case;
using platform::SimulatedDDCMonitor;
using platform::SimulatedDisplaySet;
using testing::thrownCase;
using testing::thrownError;
using namespace std::chrono_literals;

constexpr std::uint32_t builtIn = SimulatedDisplaySet::builtInID;
constexpr std::uint32_t left = SimulatedDisplaySet::leftMonitorID;    // brightness 60 of 100, volume 25 of 100
constexpr std::uint32_t right = SimulatedDisplaySet::rightMonitorID;  // brightness 40 of 80, buses 6 and 7

// The display area as the app assembles it, on the simulated displays; DDC's pauses move the
// manual clock instead of sleeping.
class DisplayDDCTest : public ::testing::Test {
protected:
    // First of the members, because the queues, the journal and the displays are all built on it;
    // members are built in order of declaration.
    platform::ManualClock clock;
    platform::ManualQueue rollbackQueue{"rollback", clock};
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueue journalQueue{"journal", clock};
    platform::ConsoleLog console;
    testing::TempDir temp;
    UtilityActivityLog journal{temp.path() / "log", journalQueue, clock, console};
    SimulatedDisplaySet displays{clock};
    std::vector<platform::Clock::Duration> pauses;
    platform::SimulatedScreenCapture capture{{}};
    UtilityDisplayNotices notices;
    // One simulated set fills the first three roles, so a value written through the controller can
    // be checked directly on the monitor. It comes after everything it is handed, and the
    // controller reference below comes after it.
    DisplaysParts parts = assembleDisplays({displays,
                                            displays,
                                            displays,
                                            rollbackQueue,
                                            mainQueue,
                                            clock,
                                            [this](platform::Clock::Duration d) {
                                                // Noted for the tests, then turned into clock time,
                                                // so that the monitor's settling time really passes
                                                // before the read-back.
                                                pauses.push_back(d);
                                                clock.advance(d);
                                            },
                                            {},
                                            journal,
                                            capture,
                                            notices});
    UtilityDisplayController& controller = *parts.controller;

    // Looks at the simulated monitor itself, past the controller and its read-back. 0x10 is the
    // brightness control, 0x62 the volume. The id must belong to a connected monitor with DDC.
    std::uint16_t brightnessOf(std::uint32_t id) { return displays.ddcMonitor(id)->control(0x10)->current; }
};

TEST_F(DisplayDDCTest, ReadsAndWritesWithReadBackAfterTheMonitorHasSettled) {
    EXPECT_EQ(controller.ddc().read(left, 0x10), (DDCValue{60, 100}));
    // The second number is the maximum, which differs from monitor to monitor: here volume 10 of
    // 50.
    EXPECT_EQ(controller.ddc().read(right, 0x62), (DDCValue{10, 50}));

    // 0.25 of the maximum 100 is 25.
    EXPECT_EQ(controller.setBrightness(left, 0.25, std::nullopt), (DDCValue{25, 100}));
    EXPECT_EQ(brightnessOf(left), 25);
    // The read-back waited for the monitor, through the injected clock.
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0], 50ms);

    EXPECT_EQ(controller.setVolume(left, 0.5), (DDCValue{50, 100}));
    EXPECT_EQ(displays.ddcMonitor(left)->control(0x62)->current, 50);
    // Exactly one Set per change: a read-back that matches leads to no further write.
    EXPECT_EQ(displays.ddcMonitor(left)->setsReceived(),
              (std::vector<std::pair<std::uint8_t, std::uint16_t>>{{0x10, 25}, {0x62, 50}}));
}

// A monitor that needs a moment after a Set reports its old value to an immediate Get; without
// the pause every write would look failed and be rolled back.
TEST_F(DisplayDDCTest, WithoutThePauseASlowMonitorLooksFailed) {
    // Its pause does nothing, so the clock stands still between the write and the read.
    SystemDDC hasty(displays, displays, clock, [](platform::Clock::Duration) {});
    hasty.write(left, 0x10, 30);
    EXPECT_EQ(hasty.read(left, 0x10).current, 60);
    clock.advance(50ms);
    EXPECT_EQ(hasty.read(left, 0x10).current, 30);
}

TEST_F(DisplayDDCTest, TargetsAreClampedScaledAndCalibrated) {
    struct Row {
        std::uint32_t display;
        double normalized;
        std::optional<BrightnessCalibration> calibration;
        std::uint16_t written;
    };
    // Without a calibration the target is the clamped fraction of the maximum: 0.3 of 80 is 24. A
    // calibration gives the monitor's own values at 0, 0.5 and 1, with straight lines between
    // them: 0.75 on {10, 40, 100} lies halfway from 40 to 100, so 70. The result is capped at the
    // monitor's maximum, which turns 100 into 80 on the right one.
    for (const Row& row :
         {Row{left, 1.7, std::nullopt, 100}, Row{left, -0.2, std::nullopt, 0}, Row{right, 0.5, std::nullopt, 40},
          Row{right, 0.3, std::nullopt, 24}, Row{right, 1.0, BrightnessCalibration{10, 40, 100}, 80},
          Row{left, 0.75, BrightnessCalibration{10, 40, 100}, 70},
          Row{left, 2.0, BrightnessCalibration{10, 40, 90}, 90}}) {
        EXPECT_EQ(controller.setBrightness(row.display, row.normalized, row.calibration).current, row.written)
            << row.display << " " << row.normalized;
        EXPECT_EQ(brightnessOf(row.display), row.written);
    }
}

TEST_F(DisplayDDCTest, RefusalsBeforeAnyWrite) {
    EXPECT_EQ(thrownCase([&] { controller.setBrightness(builtIn, 0.5, std::nullopt); }), Case::builtInDisplay);
    // NaN and infinity have no place on the scale and are refused, unlike 1.7 or -0.2, which are
    // clamped.
    EXPECT_EQ(thrownCase([&] { controller.setBrightness(left, std::nan(""), std::nullopt); }), Case::invalidValue);
    EXPECT_EQ(thrownCase([&] { controller.setVolume(left, INFINITY); }), Case::invalidValue);
    // A maximum of 0 leaves nothing to scale the target by.
    displays.ddcMonitor(right)->setControl(0x10, {0, 0});
    EXPECT_EQ(thrownCase([&] { controller.setBrightness(right, 0.5, std::nullopt); }), Case::invalidValue);
    // No Set at all, not even one that was put back: each refusal came before the write.
    EXPECT_TRUE(displays.ddcMonitor(left)->setsReceived().empty());
    EXPECT_TRUE(displays.ddcMonitor(right)->setsReceived().empty());
    EXPECT_EQ(thrownCase([&] { controller.ddc().read(99, 0x10); }), Case::displayMissing);
}

TEST_F(DisplayDDCTest, RepliesAreCheckedAndEveryBusTriedOnce) {
    // A reply that arrives but is wrong, by its checksum or its result code, is malformed; no
    // reply at all is a failed transaction.
    displays.ddcMonitor(left)->setFault(SimulatedDDCMonitor::Fault::badChecksum);
    EXPECT_EQ(thrownCase([&] { controller.ddc().read(left, 0x10); }), Case::ddcMalformedReply);
    displays.ddcMonitor(left)->setFault(SimulatedDDCMonitor::Fault::errorResult);
    EXPECT_EQ(thrownCase([&] { controller.ddc().read(left, 0x10); }), Case::ddcMalformedReply);
    displays.ddcMonitor(left)->setFault(SimulatedDDCMonitor::Fault::silent);
    EXPECT_EQ(thrownCase([&] { controller.ddc().read(left, 0x10); }), Case::ddcTransactionFailed);

    displays.setFailingBus(6, true);  // the first of the right monitor's two buses
    // The value comes from bus 7, so one failing bus is not yet an error. It becomes one when the
    // second bus fails as well.
    EXPECT_EQ(controller.ddc().read(right, 0x10), (DDCValue{40, 80}));
    displays.setFailingBus(7, true);
    EXPECT_EQ(thrownCase([&] { controller.ddc().read(right, 0x10); }), Case::ddcTransactionFailed);
}

TEST_F(DisplayDDCTest, AMonitorThatKeepsItsValueIsReportedWithBothValues) {
    displays.ddcMonitor(left)->setFault(SimulatedDDCMonitor::Fault::ignoresWrites);
    // 0.3 of 100 asked for 30, but the monitor still reads 60.
    EXPECT_EQ(thrownError([&] { controller.setBrightness(left, 0.3, std::nullopt); }),
              DisplayControllerError::readbackMismatch(30, 60));
    // The second Set is the restore to the old value. The monitor already holds 60, so the restore
    // reads back as confirmed and the error stays a mismatch instead of a failed rollback.
    EXPECT_EQ(displays.ddcMonitor(left)->setsReceived(),
              (std::vector<std::pair<std::uint8_t, std::uint16_t>>{{0x10, 30}, {0x10, 60}}));
}

// Unplugged between the read and the write: the monitor got nothing, so there is nothing to
// put back, and the user hears that it is gone rather than that the old value could not be
// restored. Unplugged after the write, the restore cannot reach it and says so.
TEST_F(DisplayDDCTest, AMonitorUnpluggedMidChangeIsReportedAsWhatHappened) {
    SystemDDC ddc(displays, displays, clock, [this](platform::Clock::Duration d) { clock.advance(d); });
    std::uint32_t monitor = left;  // plugged back in, it comes with a new id
    // Runs one brightness change and pulls the monitor right after the first read or the first
    // write. It gives back the error and the Sets the monitor had received, and plugs the monitor
    // in again for the next run.
    const auto unplugAfter = [&](const std::string& step) {
        std::optional<SimulatedDisplaySet::Monitor> unplugged;
        const auto unplug = [&](std::uint32_t id) {
            // Only the first call unplugs. The controller may read or write again while restoring,
            // and that must not replace the monitor kept here.
            if (!unplugged) unplugged = displays.unplug(id);
        };
        UtilityDisplayController controller({[&](std::uint32_t id, std::uint8_t code) {
                                                 // Read before unplugging, so the controller gets a
                                                 // good value and first meets the missing monitor
                                                 // when it writes.
                                                 const auto value = ddc.read(id, code);
                                                 if (step == "read") unplug(id);
                                                 return value;
                                             },
                                             [&](std::uint32_t id, std::uint8_t code, std::uint16_t value) {
                                                 // The write arrives before the monitor goes, so 30
                                                 // is what it holds when the restore fails.
                                                 ddc.write(id, code, value);
                                                 if (step == "write") unplug(id);
                                             }},
                                            {}, {}, [](std::uint32_t) { return false; }, {});
        const auto error = thrownError([&] { controller.setBrightness(monitor, 0.3, std::nullopt); });
        EXPECT_TRUE(unplugged) << step;
        // Taken from the unplugged monitor, which the display set no longer knows.
        const auto sets =
            unplugged ? unplugged->ddc->setsReceived() : std::vector<std::pair<std::uint8_t, std::uint16_t>>{};
        // The new id has to be kept, or the second run would address a display that no longer
        // exists.
        if (unplugged) monitor = displays.plugIn(*unplugged);
        return std::make_pair(error.errorCase(), sets);
    };
    EXPECT_EQ(unplugAfter("read"),
              std::make_pair(Case::displayMissing, std::vector<std::pair<std::uint8_t, std::uint16_t>>{}));
    const auto afterWrite = unplugAfter("write");
    EXPECT_EQ(afterWrite.first, Case::ddcRollbackFailed) << "the new value stays on a monitor that is gone";
    EXPECT_EQ(afterWrite.second, (std::vector<std::pair<std::uint8_t, std::uint16_t>>{{0x10, 30}}));
}

// The restore after a failure, scripted exactly.
TEST(DDCRestoreTest, AFailedRestoreIsAnErrorOfItsOwn) {
    // What the controller will meet, call by call, and the values it tried to write.
    struct Script {
        std::deque<std::uint16_t> reads;  // current values read, in order (maximum 100)
        std::deque<bool> writes;          // whether each write succeeds
        std::vector<std::uint16_t> written;
    };
    const auto run = [](Script script) {
        // Shared, because both functions consume the same script and the values written are needed
        // after the change has ended.
        auto shared = std::make_shared<Script>(std::move(script));
        UtilityDisplayController controller({[shared](std::uint32_t, std::uint8_t) {
                                                 // A list that has run out is a failing read, so
                                                 // leaving an entry away is how a script makes a read
                                                 // fail.
                                                 if (shared->reads.empty())
                                                     throw DisplayControllerError(Case::ddcTransactionFailed);
                                                 const auto v = shared->reads.front();
                                                 shared->reads.pop_front();
                                                 return DDCValue{v, 100};
                                             },
                                             [shared](std::uint32_t, std::uint8_t, std::uint16_t value) {
                                                 // Noted before the outcome is decided, so a failed
                                                 // write is listed too.
                                                 shared->written.push_back(value);
                                                 // With writes it is the other way round: an empty
                                                 // list means that they succeed.
                                                 const bool ok = shared->writes.empty() || shared->writes.front();
                                                 if (!shared->writes.empty()) shared->writes.pop_front();
                                                 if (!ok) throw DisplayControllerError(Case::ddcTransactionFailed);
                                             }},
                                            {}, {}, [](std::uint32_t) { return false; }, {});
        // 0.5 of the maximum 100 makes 50 the value written first in each script; the first read,
        // 20, is the old value to restore.
        const auto error = thrownError([&] { controller.setBrightness(7, 0.5, std::nullopt); });
        return std::make_pair(error, shared->written);
    };
    // Read-back differs, restore confirmed: the mismatch.
    EXPECT_EQ(run({{20, 45, 20}, {}, {}}),
              std::make_pair(DisplayControllerError::readbackMismatch(50, 45), std::vector<std::uint16_t>{50, 20}));
    // Read-back differs and so does the restore's.
    EXPECT_EQ(run({{20, 45, 45}, {}, {}}).first.errorCase(), Case::ddcRollbackFailed);
    // The write fails, the restore works: the write's error.
    EXPECT_EQ(run({{20, 20}, {false, true}, {}}).first.errorCase(), Case::ddcTransactionFailed);
    // The write fails and so does the restore's write.
    EXPECT_EQ(run({{20}, {false, false}, {}}).first.errorCase(), Case::ddcRollbackFailed);
    // The read-back fails, the restore's read too.
    EXPECT_EQ(run({{20}, {}, {}}).first.errorCase(), Case::ddcRollbackFailed);
}

TEST_F(DisplayDDCTest, TwinMonitorsWithoutSerialsAreNotDriven) {
    // A copy, so it can be changed and plugged in twice after the original is gone.
    auto twin = *displays.monitor(right);
    twin.numbers.serial = 0;
    displays.unplug(right);
    const auto first = displays.plugIn(twin);
    // The twin sits on a bus of its own, but with serial 0 nothing tells the two identities apart.
    twin.buses = {9};
    displays.plugIn(twin);
    // Reading is refused too, since the reply could come from the other monitor.
    EXPECT_EQ(thrownCase([&] { controller.ddc().read(first, 0x10); }), Case::unsupportedDDC);
}

TEST_F(DisplayDDCTest, IdentitiesAndCalibrationKeysSurviveAReconnect) {
    const auto identityOf = [&](std::uint32_t id) { return parts.layout->identity(id); };
    const auto keysBefore = calibrationIdentityKeys({{left, identityOf(left)}, {right, identityOf(right)}});
    const auto monitor = displays.unplug(right);
    const auto again = displays.plugIn(*monitor);
    // The system's id changes on a reconnect, which is why nothing lasting may be stored under it.
    EXPECT_NE(again, right);
    EXPECT_EQ(identityOf(again), (DisplayIdentity{4268, 41249, 8765, "Display-4268-41249-8765-0", false}));
    const auto keysAfter = calibrationIdentityKeys({{left, identityOf(left)}, {again, identityOf(again)}});
    EXPECT_EQ(keysAfter.at(again), keysBefore.at(right));
    // The key is made of the identity's first three numbers and not of the id, so a calibration
    // saved before is found again.
    EXPECT_EQ(keysAfter.at(again), "4268:41249:8765");
    EXPECT_EQ(controller.setBrightness(again, 1.0, std::nullopt).current, 80);
}

TEST(BrightnessKeyCoalescerTest, StepsMergeWhileADrainRuns) {
    UtilityBrightnessKeyStepCoalescer coalescer;
    // A step of 0 changes nothing and therefore starts no drain.
    EXPECT_EQ(coalescer.enqueue(0), std::nullopt);
    // A returned generation tells the caller to start a drain. While that drain runs, further
    // steps are only added up and give nullopt, so there is one drain at a time.
    const auto generation = coalescer.enqueue(1);
    ASSERT_EQ(generation, 0u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(coalescer.enqueue(1), std::nullopt);
    // The sum is held between -16 and 16. A step is a sixteenth, so 16 already covers the whole
    // range.
    EXPECT_EQ(coalescer.pendingDelta(), 16);
    for (int i = 0; i < 20; ++i) coalescer.enqueue(-1);
    EXPECT_EQ(coalescer.pendingDelta(), -4);  // twenty down from the clamped sixteen
    for (int i = 0; i < 20; ++i) coalescer.enqueue(-1);
    EXPECT_EQ(coalescer.pendingDelta(), -16);
    // Taking the sum empties it but does not end the drain; steps that arrive now wait for its
    // next round.
    EXPECT_EQ(coalescer.takePending(*generation), -16);
    EXPECT_EQ(coalescer.takePending(*generation), std::nullopt);  // drained: the drain ends
    EXPECT_EQ(coalescer.enqueue(40), 0u);                         // a new drain, one step clamped to 16
    EXPECT_EQ(coalescer.pendingDelta(), 16);
    // Drops the waiting steps and moves on to generation 1, so a drain still running under 0 can
    // take nothing from the new one.
    coalescer.reset();
    EXPECT_EQ(coalescer.takePending(0), std::nullopt);  // the old drain sees the new generation
    EXPECT_EQ(coalescer.enqueue(-1), 1u);
}

// The keys end to end on the simulated set: a press becomes a step on the main queue, steps
// pressed during a drain are merged, and each monitor moves by a sixteenth per step.
TEST_F(DisplayDDCTest, BrightnessKeysStepEveryExternalMonitor) {
    UtilityBrightnessKeyStepCoalescer coalescer;
    std::vector<std::uint64_t> drains;
    // Only a press that opens a drain is noted; the others have been merged into it.
    auto observer = parts.makeKeyObserver([&](int step) {
        if (auto generation = coalescer.enqueue(step)) drains.push_back(*generation);
    });
    ASSERT_TRUE(observer->start());
    // Starting again is harmless and still reports success.
    EXPECT_TRUE(observer->start());
    displays.press(platform::BrightnessKey::up);
    displays.press(platform::BrightnessKey::up);
    displays.press(platform::BrightnessKey::down);
    displays.press(platform::BrightnessKey::up);
    EXPECT_TRUE(drains.empty());  // nothing until the main queue runs
    // All four presses arrive in this one run: the first opens the drain and the others join it,
    // for a sum of 1 + 1 - 1 + 1 = 2.
    mainQueue.runUntilIdle();
    // Has to hold before drains[0] is used below.
    ASSERT_EQ(drains.size(), 1u);

    const std::vector<BrightnessKeyTarget> rows{
        {builtIn, std::nullopt}, {left, std::nullopt}, {right, BrightnessCalibration{0, 40, 80}}};
    // Keeps the result of the latest round. The loop goes on until nothing is pending, and that
    // last empty take is what ends the drain; here one round applies both steps.
    std::map<std::uint32_t, BrightnessKeyAdjustment> last;
    while (auto delta = coalescer.takePending(drains[0])) last = applyBrightnessKeySteps(controller, rows, *delta);
    // The built-in display is reported as unsupported and does not keep the rows after it from
    // being adjusted.
    EXPECT_EQ(last.at(builtIn).kind, BrightnessKeyAdjustment::Kind::unsupported);
    EXPECT_EQ(last.at(left).kind, BrightnessKeyAdjustment::Kind::adjusted);
    // What the monitor took (73 of 100), not the target of 0.725 it was rounded from.
    EXPECT_DOUBLE_EQ(last.at(left).normalized, 0.73);
    EXPECT_EQ(last.at(left).hardwareMaximum, 100);
    EXPECT_EQ(brightnessOf(left), 73);  // 0.6 + 2/16
    // 40 is the middle value of the calibration, so the monitor starts at 0.5, and two steps make
    // 0.625. That is a quarter of the way from 40 to 80, so 50.
    EXPECT_EQ(last.at(right), (BrightnessKeyAdjustment{BrightnessKeyAdjustment::Kind::adjusted, 0.625, 80}));
    EXPECT_EQ(brightnessOf(right), 50);

    observer->stop();
    observer->stop();
    // After stop a press goes nowhere: no new drain and no step left waiting.
    displays.press(platform::BrightnessKey::up);
    mainQueue.runUntilIdle();
    EXPECT_EQ(drains.size(), 1u);
    EXPECT_EQ(coalescer.pendingDelta(), 0);

    // Without access to the keys start answers false instead of throwing.
    displays.setKeysAvailable(false);
    EXPECT_FALSE(parts.makeKeyObserver([](int) {})->start());
}

TEST_F(DisplayDDCTest, AFailedAutomaticRollbackIsJournalled) {
    auto target = parts.layout->capture();
    // The target differs from the present layout in this one mode, so there is a change to roll
    // back.
    target.displays[0].mode = {13, 1280, 832, 2560, 1664, 60};
    const auto pending = controller.beginApplyingLayout(target, std::nullopt, clock.now());
    // Set only after the layout was applied, so the apply succeeds and the rollback is what fails.
    displays.setFault([] {
        SimulatedDisplaySet::Fault f;
        f.completeFails = true;
        return f;
    }());
    // Nobody confirms the layout, and after 15 seconds the rollback runs by itself on its queue.
    rollbackQueue.advance(15s);
    // The entry is written on the journal's own queue, so the file can be read only after that
    // queue has run.
    journalQueue.runUntilIdle();
    std::ifstream file(journal.fileURL());
    std::string line;
    ASSERT_TRUE(std::getline(file, line));
    const auto event = UtilityActivityEvent::decode(line);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->feature, "display");
    EXPECT_EQ(event->action, "layout_rollback");
    EXPECT_EQ(event->result, "failed");
    EXPECT_EQ(event->details.at("error"), "layoutApplyFailed");
    EXPECT_EQ(event->details.at("transaction"), pending.id.string());
    // A failed rollback keeps its transaction pending, so the layout change is not taken for
    // settled.
    EXPECT_EQ(controller.pendingLayoutTransactions().size(), 1u);
}

}  // namespace
}  // namespace quillmar::utilities::displays
