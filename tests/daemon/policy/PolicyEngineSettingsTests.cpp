/*
 * Tests how the policy engine stores a user's fan, battery and sleep choices, switches them off
 * for a return to defaults and brings them back. Settings files in a temporary folder and an
 * arbitrator on a fake SMC stand around the engine, and time comes from a manual clock. A choice
 * goes from an update call into the engine's memory and from there into the JSON file; restart()
 * builds a new engine that reads the file, and a heartbeat or a reload applies it to the hardware.
 * The fake hardware outlives these restarts, so what an earlier engine did to fans, limiter and
 * sleep stays visible. Tests with threads or prepared failures build their own rig, because they
 * change its parts before calling restart().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "daemon/policy/DeadManSwitch.h"
#include "daemon/policy/PolicyEngine.h"
#include "daemon/policy/SafetyDrain.h"
#include "daemon/store/QuillmarUserSettingsStore.h"
#include "platform/core/ManualQueue.h"
#include "tests/daemon/policy/RecordingPolicyEventLog.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeFanSMC.h"
#include "tests/support/FakePolicyHardware.h"
#include "tests/support/FixedCPUSensor.h"
#include "tests/support/FullDisk.h"
#include "tests/support/TempDir.h"

namespace quillmar::policy {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Only the third of the five points varies, so a test can recognise a curve by its name and by the
// value at index 2. The callers pass 40 to 65, between the neighbours' 35 and 78, which keeps the
// fan speed rising with temperature.
fancurve::FanCurveSettings curveNamed(const std::string& name, double middleFan) {
    fancurve::FanCurveSettings curve;
    curve.name = name;
    for (auto [t, p] : {std::pair{0.0, 0.0}, {45.0, 35.0}, {60.0, middleFan}, {78.0, 78.0}, {100.0, 100.0}}) {
        curve.points.push_back(fancurve::CurvePoint::make(t, p));
    }
    return curve;
}

// The hardware around the engine: fans through a real arbitrator on a fake SMC, and a charge
// limiter that counts its applies the way the real one does.
struct Hardware {
    // Both references point into the SettingsRig that holds this object. The rig declares its
    // clock and event log before the hardware, so they exist when the arbitrator below is built
    // and go away after it.
    platform::ManualClock& clock;
    testing::RecordingPolicyEventLog& events;
    // The SMC and the CPU sensor must stay declared above the arbitrator: members are initialised
    // in declaration order, and the arbitrator's initialiser takes both of them.
    testing::FakeFanSMC smc;
    bool hasBattery = true;
    std::optional<int> batteryPercent = 60;
    hardware::BackendPowerSourceInfo power;
    // When false, a sleep write is still recorded in sleepWrites but sleepDisabled keeps its old
    // value. Tests can therefore count failed attempts as well as successful ones.
    bool sleepWriteOK = true;
    std::optional<bool> sleepDisabled = false;
    std::vector<bool> sleepWrites;
    // Goes up by one with every limiter call, failed ones included, and reaches the engine through
    // applyState(). An unchanged number shows that the limiter was not called at all.
    std::uint64_t applyGeneration = 0;
    json lastApply = json::object();
    std::string applyStatus = "success";
    // The calls in order as short texts, such as "enable 80" or "disable(force)". Comparing the
    // whole vector also catches an extra or a repeated call. Tests clear it after their
    // preparation, so that only the step under test is counted.
    std::vector<std::string> limiterCalls;

    testing::FixedCPUSensor cpuSensor;
    // The arbitrator and the dead man's switch belong to the hardware and not to the engine, so
    // both carry on through SettingsRig::restart(). The switch takes a reference to the arbitrator
    // and must come after it.
    CollisionArbitrator arbitrator{std::make_unique<platform::ManualQueue>(CollisionArbitrator::kQueueLabel, clock),
                                   {smc, cpuSensor, events, &clock}};
    DeadManSwitch deadManSwitch{std::make_unique<platform::ManualQueue>(DeadManSwitch::kQueueLabel, clock), arbitrator,
                                events};

    Hardware(platform::ManualClock& c, testing::RecordingPolicyEventLog& e) : clock(c), events(e) {}

    // Shared end of both limiter ports. The call, the generation and the record are updated before
    // success is decided, so a status other than "success" returns false but still leaves a full
    // trace for applyState().
    bool apply(const std::string& call) {
        limiterCalls.push_back(call);
        ++applyGeneration;
        lastApply = {{"status", applyStatus}};
        return applyStatus == "success";
    }
};

// Holds the whole world around one engine. The order of the members matters: the engine comes last
// and is destroyed first, while the ports, stores, hardware and event log it was given are still
// alive.
struct SettingsRig {
    platform::ManualClock clock;
    platform::CapturedLog console;
    testing::RecordingPolicyEventLog events;
    testing::TempDir dir;
    std::unique_ptr<store::QuillmarUserSettingsStore> store;
    // The debug channel's file lies in its own subfolder, so a write that goes to the wrong
    // channel shows up as a change in the wrong file.
    std::unique_ptr<store::QuillmarUserSettingsStore> debugStore;
    // Read through debugOwnsHardware(). While it is true the engine keeps its settings in the
    // debug store, otherwise in the production store.
    bool debugOwns = false;
    Hardware hw{clock, events};
    // The engine's clock, when a test needs another than `clock`.
    const platform::Clock* engineClock = nullptr;
    // The engine's battery lane, when a test gives it one.
    std::shared_ptr<platform::DispatchQueue> batteryLane;

    // The members are complete before this body runs, so restart() can already use the ports. The
    // stores get the rig's plain clock even when engineClock is set later; a PausingClock
    // therefore stops reads through the engine's clock and not those of the stores.
    SettingsRig() {
        store = std::make_unique<store::QuillmarUserSettingsStore>(dir / "user_settings.json", clock);
        debugStore = std::make_unique<store::QuillmarUserSettingsStore>(dir / "Debug/user_settings.json", clock);
        restart();
    }

    // The hardware above behind the policy's ports.
    struct Ports final : testing::FakePolicyHardware {
        // Binding rig.hw here is sound because the rig declares hw before ports. The temperature
        // of 50 and the fan permission give a fan curve something to act on without further
        // preparation.
        explicit Ports(SettingsRig& rig) : rig(rig), hw(rig.hw) {
            cpuTemp = 50.0;
            fanControlAllowed = true;
        }
        SettingsRig& rig;
        Hardware& hw;

        hardware::BackendPowerSourceInfo powerSource() override { return hw.power; }
        bool hasBattery() override { return hw.hasBattery; }
        std::optional<int> batteryPercentage() override { return hw.batteryPercent; }
        // The attempt is noted before its outcome is known. With sleepWriteOK false the caller
        // gets false and a later read still reports the old state, as with a write that did not
        // take.
        bool setSystemSleepDisabled(bool disabled) override {
            hw.sleepWrites.push_back(disabled);
            if (hw.sleepWriteOK) hw.sleepDisabled = disabled;
            return hw.sleepWriteOK;
        }
        std::optional<bool> readSystemSleepDisabled() override { return hw.sleepDisabled; }
        bool disableLimit(bool force) override { return hw.apply(force ? "disable(force)" : "disable"); }
        // The suffix tells the modes apart: a limit of 70 gives "enable 70 drain" for a safety
        // drain, "enable 70 hold" while charging is held and plain "enable 70" otherwise.
        bool enableLimit(const hardware::ChargeLimitRequest& r) override {
            using Mode = hardware::ChargeLimitRequest::Mode;
            return hw.apply("enable " + std::to_string(r.limit) + (r.mode == Mode::safetyDrain ? " drain" : "") +
                            (r.mode == Mode::holdCharging ? " hold" : ""));
        }
        bool vanillaReadbackIsVerified() override { return true; }
        ApplyState applyState() override { return {hw.applyGeneration, hw.lastApply}; }
        bool debugOwnsHardware() override { return rig.debugOwns; }
    } ports{*this};
    std::unique_ptr<PolicyEngine> engine;

    // A new engine on the same settings files, as after a daemon restart.
    void restart() {
        // The old engine has to go first. Assigning the new one directly would build it while the
        // old one still lives, and two engines would share the same stores, arbitrator and ports
        // for a moment.
        engine.reset();
        // The engine's clock and battery lane are picked up here and not later. A test that sets
        // engineClock or batteryLane has to call restart() before the change has an effect.
        auto c = ports.collaborators(hw.arbitrator, hw.deadManSwitch, events, engineClock ? *engineClock : clock,
                                     console.log());
        // The engine receives bare pointers while the rig keeps ownership. After replacing a
        // store, a test must call restart() before it uses the engine again.
        c.settingsStore = store.get();
        c.debugSettingsStore = debugStore.get();
        c.batteryLane = batteryLane;
        engine = std::make_unique<PolicyEngine>(
            std::make_unique<platform::ManualQueue>(PolicyEngine::kConfigQueueLabel, clock),
            std::make_unique<platform::ManualQueue>(PolicyEngine::kRuntimeControlQueueLabel, clock), c);
    }

    // Gives an empty text when the file does not exist, so comparing with "" means "never
    // written". The error code overload keeps a path that cannot be examined from throwing.
    std::string fileText() const {
        std::error_code ignored;
        return std::filesystem::exists(store->fileURL(), ignored) ? dir.read("user_settings.json") : "";
    }
    // True only with both fans in manual mode; one fan handed back is enough to make it false.
    bool fansManual() { return hw.smc.manual[0] && hw.smc.manual[1]; }

    // The user's full set of choices, each sent the way the app sends it.
    void configureEverything() {
        // The mode is sent in mixed case on purpose, since the store is expected to hold "manual
        // curve". The two curves differ in name and middle point, so a mix-up of left and right,
        // or a lost unified flag, is noticed.
        engine->updateFanConfig({.mode = "Manual Curve",
                                 .unified = false,
                                 .leftCurve = curveNamed("Left", 50),
                                 .rightCurve = curveNamed("Right", 65),
                                 .presetName = "Quiet work",
                                 .smartAppPreset = true});
        BatteryConfigUpdate battery;
        battery.enabled = true;
        battery.limit = 75;
        battery.chargeProtector = true;
        // The engine does not keep this 10: the drop in force and in the file is 5, which is what
        // expectUserPolicy() and the stored settings are compared with.
        battery.drop = 10;
        battery.heat = true;
        battery.maxTemp = 41.5;
        battery.safetyDrain = true;
        battery.safetyDrainTargetPercent = 70;
        // A failing ASSERT leaves only this function, not the test that called it. The test would
        // go on with the sleep setting unsent.
        ASSERT_EQ(engine->updateBatteryConfig(battery), std::nullopt);
        // The cut-off of 40 is what the low-battery test later measures its 35 % and 41 % against.
        engine->updateSystemSleepDisabled({.enabled = true, .batteryCutoffPercent = 40, .persistUserIntent = true});
    }
};

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder, a new
// engine and unused hardware.
struct PolicyEngineSettingsTest : ::testing::Test, SettingsRig {};

// The counterpart of configureEverything(): the values are those it sends, apart from the drop,
// which is 5 and not 10. A change to one function needs the same change in the other.
void expectUserPolicy(const PolicyEngine::PolicySnapshot& s) {
    EXPECT_TRUE(s.fanPolicyEnabled);
    EXPECT_TRUE(s.smartAppPresetEnabled);
    EXPECT_FALSE(s.isUnifiedFanControl);
    EXPECT_EQ(s.currentCurve.name, "Left");
    EXPECT_EQ(s.currentCurveRight.name, "Right");
    EXPECT_EQ(s.currentCurveRight.points.at(2).fanPercent, 65);
    EXPECT_EQ(s.currentPresetName, "Quiet work");
    EXPECT_TRUE(s.isBatteryLimitEnabled);
    EXPECT_EQ(s.targetChargeLimit, 75);
    EXPECT_TRUE(s.chargeProtectorEnabled);
    EXPECT_EQ(s.chargeProtectorDropPercent, 5);
    EXPECT_TRUE(s.heatProtectionEnabled);
    EXPECT_DOUBLE_EQ(s.maxBatteryTemp, 41.5);
    EXPECT_TRUE(s.safetyDrainEnabled);
    EXPECT_EQ(s.safetyDrainTargetPercent, 70);
    EXPECT_TRUE(s.systemSleepUserIntent);
    EXPECT_EQ(s.sleepBatteryCutoffPercent, 40);
}

// Walks through the life of a stored policy: saved by the updates, loaded by a new engine,
// switched off in memory at daemon startup and put in force again by the first heartbeat.
TEST_F(PolicyEngineSettingsTest, SettingsSurviveRestartAndReturnOnFirstHeartbeat) {
    configureEverything();
    // Reads the file back through the store, so what is checked is what a restart would find and
    // not the engine's memory.
    const auto stored = store->load();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->fan.mode, "manual curve");
    EXPECT_EQ(stored->battery.chargeProtectorDropPercent, 5);
    EXPECT_TRUE(stored->sleep.systemSleepDisabled);

    clock.advance(30s);
    restart();
    expectUserPolicy(engine->takeSnapshot());
    EXPECT_FALSE(engine->hasValidAppLease());  // loading is not a sign of life

    // The updates above have already called the limiter and the sleep switch. Without clearing
    // both records, the exact comparisons below would include those calls.
    hw.limiterCalls.clear();
    hw.sleepWrites.clear();
    // Loading alone has left the policy on in memory. This call switches it off, hands the fans
    // back and leaves a restore waiting for the app.
    engine->prepareForDaemonStartup();
    auto afterStartup = engine->takeSnapshot();
    EXPECT_FALSE(afterStartup.fanPolicyEnabled);
    EXPECT_FALSE(afterStartup.isBatteryLimitEnabled);
    EXPECT_EQ(afterStartup.targetChargeLimit, 75);  // only switched off, not forgotten
    EXPECT_FALSE(fansManual());
    EXPECT_EQ(hw.limiterCalls, std::vector<std::string>{"disable(force)"});
    auto restore = engine->runtimeRestoreState();
    EXPECT_TRUE(restore.pending);
    EXPECT_EQ(restore.reason, "daemon startup awaiting authenticated app heartbeat");
    // A default time point lies in the past, so there is no wait: the very first heartbeat may
    // restore at once. Real waits appear after a failed attempt.
    EXPECT_EQ(restore.nextAttemptAt, platform::Clock::WallTime{});
    // The return to defaults did not touch the file.
    EXPECT_EQ(store->load()->battery.limitEnabled, true);

    hw.limiterCalls.clear();
    hw.sleepWrites.clear();
    ASSERT_TRUE(engine->recordAppHeartbeat());
    expectUserPolicy(engine->takeSnapshot());
    EXPECT_TRUE(fansManual());
    // The whole vector is compared: the restore switches sleep off exactly once and writes no
    // intermediate value.
    EXPECT_EQ(hw.sleepWrites, std::vector<bool>{true});
    EXPECT_FALSE(hw.limiterCalls.empty());
    EXPECT_FALSE(engine->runtimeRestoreState().pending);
    EXPECT_FALSE(engine->fallbackState().hardwareFallbackActive);
    EXPECT_TRUE(engine->hasValidAppLease());

    // Nothing is due any more: the next heartbeat only renews the lease.
    hw.sleepWrites.clear();
    engine->recordAppHeartbeat();
    EXPECT_TRUE(hw.sleepWrites.empty());
}

// The first half writes while the debug channel owns the hardware, the second loads as the
// production channel. A shared file would show either as text in the production file or as "Debug
// curve" after the restart.
TEST_F(PolicyEngineSettingsTest, EachChannelKeepsItsOwnSettings) {
    debugOwns = true;
    engine->updatePrimaryFanCurve(curveNamed("Debug curve", 40));
    EXPECT_EQ(debugStore->load()->fan.presetName, "Debug curve");
    EXPECT_EQ(fileText(), "");  // the production file was never written

    debugOwns = false;
    restart();
    // With no production file to load, the new engine shows the preset name it has without stored
    // settings.
    EXPECT_EQ(engine->takeSnapshot().currentPresetName, "curve_balance");
}

// After a return to defaults the engine's memory says "off" while the user still wants "on". Each
// write in this state has to combine the two: the changed part comes from the command, the rest
// from what the user chose before.
TEST_F(PolicyEngineSettingsTest, WritesDuringAReturnToDefaultsKeepTheUsersPolicy) {
    configureEverything();
    engine->prepareForDaemonStartup();
    // These two checks show that memory really differs from the user's choice here. If it did not,
    // the expectations on the file would hold without proving anything.
    ASSERT_FALSE(engine->takeSnapshot().isBatteryLimitEnabled);
    ASSERT_FALSE(engine->takeSnapshot().systemSleepDisabledByQuillmar);

    // The file keeps what the user wants, not what is in force.
    engine->persistUserSettings("test");
    EXPECT_TRUE(store->load()->sleep.systemSleepDisabled);

    // The app changes only the sleep setting before its policy is back.
    engine->updateSystemSleepDisabled({.enabled = false, .persistUserIntent = true});
    // Loaded after a change of the sleep setting only: fans, limit and protector must still be
    // those of configureEverything(), while the sleep value must be the new one.
    const auto stored = store->load();
    EXPECT_EQ(stored->fan.mode, "manual curve");
    EXPECT_TRUE(stored->fan.smartAppPreset);
    EXPECT_TRUE(stored->battery.limitEnabled);
    EXPECT_TRUE(stored->battery.chargeProtectorEnabled);
    EXPECT_FALSE(stored->sleep.systemSleepDisabled);

    // An explicit battery change ends the fallback and is stored as sent.
    BatteryConfigUpdate off;
    // Only this field is set. The stored limit may go to false now because the user asked for it,
    // unlike the switched-off state above.
    off.enabled = false;
    ASSERT_EQ(engine->updateBatteryConfig(off), std::nullopt);
    EXPECT_FALSE(store->load()->battery.limitEnabled);
}

// A clock that stops the next thread to read the date until told to go on. A settings write
// reads it after taking its policy snapshot and before the store's turn: exactly where an older
// snapshot could fall behind a newer one.
class PausingClock final : public platform::Clock {
public:
    // Keeps a reference, so the wrapped clock has to live at least as long as this object.
    explicit PausingClock(const platform::Clock& inner) : inner_(inner) {}
    // Never pauses, so code that measures elapsed time goes on while a reader of the date is held.
    Duration uptime() const override { return inner_.uptime(); }
    WallTime now() const override {
        // Clearing armed_ before waiting makes the stop a single one: the first reader stays here,
        // a second one finds armed_ false and passes. The wait also releases the mutex, without
        // which that second reader and resume() would block. The loop inside wait() checks paused_
        // again, so a spurious wake-up does not let the thread go early.
        std::unique_lock lock(mutex_);
        if (armed_) {
            armed_ = false;
            paused_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !paused_; });
        }
        return inner_.now();
    }
    // Must be called before the thread to be stopped is started, otherwise that thread could read
    // the date first and run past.
    void pauseNext() {
        std::lock_guard lock(mutex_);
        armed_ = true;
    }
    // The limit of 20 seconds is real time, not the manual clock's. If no thread reads the date
    // the result is false, and the test can report that instead of hanging.
    bool waitUntilPaused() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return paused_; });
    }
    void resume() {
        {
            // The flag changes under the mutex, so a thread that is just about to wait cannot miss
            // it. The notification comes after the lock is released, and the woken thread does not
            // have to wait for it again.
            std::lock_guard lock(mutex_);
            paused_ = false;
        }
        changed_.notify_all();
    }

private:
    const platform::Clock& inner_;
    // now() is const in the Clock interface but has to lock, wait and change the flags, hence the
    // mutable members.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    // armed_ means that the next reader shall stop, paused_ that one is stopped now. The reader
    // moves from the first to the second, and resume() clears the second.
    mutable bool armed_ = false;
    mutable bool paused_ = false;
};

// Settings are written from several queues (socket commands, the battery policy's own writes).
// A write that took its snapshot first must not land last: the file ends with the newer state.
TEST(PolicyEngineSettingsPersistence, AWriteWithAnOlderSnapshotNeverLandsLast) {
    SettingsRig rig;
    PausingClock pausing(rig.clock);
    rig.engineClock = &pausing;
    // The rig's constructor has already built an engine on the plain clock; this one reads the
    // pausing clock.
    rig.restart();
    const auto limitTo = [&](int limit) {
        BatteryConfigUpdate update;
        update.enabled = true;
        update.limit = limit;
        return rig.engine->storeBatteryConfig(update);
    };

    // The first change is in force and has its snapshot; its write waits.
    pausing.pauseNext();
    std::optional<ConfigurationUpdateError> olderError;
    // The thread writes olderError without a lock. That is sound because the test reads it after
    // join(), which orders the two accesses.
    std::thread older([&] { olderError = limitTo(60); });
    const bool paused = pausing.waitUntilPaused();
    // The second change comes meanwhile from another queue.
    std::optional<ConfigurationUpdateError> newerError;
    // This write is not stopped by the clock, since the first reader has used up the single pause.
    // It may still have to wait for its turn behind the older one, so the test waits for the value
    // in memory and not for the thread to end.
    std::thread newer([&] { newerError = limitTo(70); });
    // Short-circuits when the first write never stopped, as there is no overlap to wait for then.
    // Reaching 70 while the older write is held shows that a change comes into force without
    // waiting for the file.
    const bool newerInForce =
        paused && testing::eventually([&] { return rig.engine->takeSnapshot().targetChargeLimit == 70; });
    // Resuming and joining come before the assertions. An ASSERT that returned earlier would
    // destroy threads that are still joinable, and std::thread then ends the whole program.
    pausing.resume();
    older.join();
    newer.join();
    ASSERT_TRUE(paused) << "the first write never read the clock";
    ASSERT_TRUE(newerInForce);
    EXPECT_EQ(olderError, std::nullopt);
    EXPECT_EQ(newerError, std::nullopt);
    EXPECT_EQ(rig.engine->takeSnapshot().targetChargeLimit, 70);
    EXPECT_EQ(rig.store->load()->battery.targetLimit, 70) << "an older snapshot was written last";
}

// The first heartbeat's restore reads the file. A change the app sent just before it is in force
// but may not be written yet: the restore must not put the older file back over it, in memory or
// on disk, and must still run once the change is saved.
TEST(PolicyEngineSettingsPersistence, ARestoreNeverPutsTheFileBackOverAChangeBeingSaved) {
    // One row for each kind of change. The two predicates look at different places: inForce at the
    // engine's memory, saved at the file, because the race could lose the change in either one.
    struct Change {
        const char* name;
        std::function<std::optional<ConfigurationUpdateError>(PolicyEngine&)> make;
        std::function<bool(const PolicyEngine::PolicySnapshot&)> inForce;
        std::function<bool(const store::QuillmarUserSettings&)> saved;
        // Set for the fan configuration alone, which is the row that switches the fan policy on.
        // For the others the last check on the fans is skipped.
        bool drivesFans;
    };
    const Change changes[] = {
        {"fan config",
         [](PolicyEngine& engine) {
             return engine.updateFanConfig({.mode = "Manual Curve",
                                            .unified = true,
                                            .leftCurve = curveNamed("Left", 50),
                                            .rightCurve = curveNamed("Left", 50),
                                            .smartAppPreset = false});
         },
         [](const PolicyEngine::PolicySnapshot& s) { return s.fanPolicyEnabled; },
         [](const store::QuillmarUserSettings& saved) { return saved.fan.mode == "manual curve"; }, true},
        {"primary fan curve",
         [](PolicyEngine& engine) { return engine.updatePrimaryFanCurve(curveNamed("Evening", 42)); },
         [](const PolicyEngine::PolicySnapshot& s) { return s.currentPresetName == "Evening"; },
         [](const store::QuillmarUserSettings& saved) { return saved.fan.presetName == "Evening"; }, false},
        {"battery config",
         [](PolicyEngine& engine) {
             BatteryConfigUpdate update;
             update.enabled = true;
             update.limit = 70;
             return engine.storeBatteryConfig(update);
         },
         [](const PolicyEngine::PolicySnapshot& s) { return s.isBatteryLimitEnabled && s.targetChargeLimit == 70; },
         [](const store::QuillmarUserSettings& saved) {
             return saved.battery.limitEnabled && saved.battery.targetLimit == 70;
         },
         false},
    };
    // A new rig for each row, so that an earlier change in file or memory cannot make a later row
    // pass.
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        SettingsRig rig;
        PausingClock pausing(rig.clock);
        rig.engineClock = &pausing;
        rig.restart();
        // Puts a file with the settings from before the change on disk. The restore then has older
        // values to load, and overwriting the change with them would be noticed.
        rig.engine->persistUserSettings("test");
        rig.engine->prepareForDaemonStartup();
        ASSERT_TRUE(rig.engine->runtimeRestoreState().pending);

        // The change is in force and has its snapshot; its write waits.
        pausing.pauseNext();
        std::optional<ConfigurationUpdateError> error;
        std::thread changing([&] { error = change.make(*rig.engine); });
        const bool paused = pausing.waitUntilPaused();
        // The heartbeat that makes the restore due comes meanwhile.
        bool heartbeat = false;
        bool keptMeanwhile = false;
        if (paused) {
            // Runs on the test's own thread while the change is held. The single pause has been
            // used up, so the heartbeat's reads of the date go through.
            heartbeat = rig.engine->recordAppHeartbeat();
            // Taken before the write is released, since this is the moment at which a restore from
            // the older file would show. The result is only checked after the join, so that a
            // failure leaves no running thread behind.
            keptMeanwhile = change.inForce(rig.engine->takeSnapshot());
        }
        pausing.resume();
        changing.join();
        ASSERT_TRUE(paused) << "the change's write never read the clock";
        EXPECT_TRUE(heartbeat);
        EXPECT_EQ(error, std::nullopt);
        EXPECT_TRUE(keptMeanwhile) << "the restore put the older file back over the change";
        EXPECT_TRUE(change.inForce(rig.engine->takeSnapshot()));
        const auto stored = rig.store->load();
        ASSERT_TRUE(stored);
        EXPECT_TRUE(change.saved(*stored)) << "the change was not saved";
        // The heartbeat was accepted but must not have settled the restore: what it would have
        // loaded was already out of date. It stays due for the next heartbeat.
        EXPECT_TRUE(rig.engine->runtimeRestoreState().pending) << "the restore was dropped, not left due";

        // The next heartbeat restores the file, which now holds the change.
        EXPECT_TRUE(rig.engine->recordAppHeartbeat());
        EXPECT_FALSE(rig.engine->runtimeRestoreState().pending);
        EXPECT_TRUE(change.inForce(rig.engine->takeSnapshot()));
        // Reads as "if this row drives the fans, they are manual now". It shows that the later
        // restore reached the hardware and not just the memory.
        EXPECT_TRUE(!change.drivesFans || rig.fansManual()) << "the restore did not drive the fans";
    }
}

// A settings file that cannot be written does not undo a change the hardware may already run,
// but the caller learns that it was not saved, and so does the console. The failures are real
// ones that stop root too.
TEST(PolicyEngineSettingsPersistence, AChangeThatCouldNotBeSavedSaysSo) {
    // prepare() brings the rig into the state before the change. diskFull says whether the disk is
    // also filled while the change is being sent.
    struct Failure {
        const char* name;
        std::function<void(SettingsRig&)> prepare;
        bool diskFull;
    };
    const Failure failures[] = {
        {"a file where the folder should be",
         [](SettingsRig& rig) {
             // A regular file stands where the path needs a folder, so nothing can be created
             // below it. This is not a matter of permissions, which root could pass.
             rig.dir.write("blocker", "not a folder");
             rig.store = std::make_unique<store::QuillmarUserSettingsStore>(rig.dir / "blocker" / "user_settings.json",
                                                                            rig.clock);
             // The engine still points to the store that was just replaced, so a new engine is
             // needed before the change is sent.
             rig.restart();
         },
         false},
        {"a full disk", [](SettingsRig& rig) { rig.configureEverything(); }, true},
    };
    // The reason is the text the engine adds to its console line about the failed write, which is
    // how the last check tells the changes apart.
    struct Change {
        const char* reason;
        std::function<std::optional<ConfigurationUpdateError>(PolicyEngine&)> send;
        std::function<bool(const PolicyEngine::PolicySnapshot&)> inForce;
    };
    const Change changes[] = {
        {"update_fan_config",
         [](PolicyEngine& e) {
             return e.updateFanConfig({.mode = "manual curve",
                                       .unified = true,
                                       .leftCurve = curveNamed("Unsaved", 44),
                                       .rightCurve = curveNamed("Unsaved", 44)});
         },
         [](const auto& s) { return s.fanPolicyEnabled && s.currentPresetName == "Unsaved"; }},
        {"update_primary_fan_curve", [](PolicyEngine& e) { return e.updatePrimaryFanCurve(curveNamed("Kept", 45)); },
         [](const auto& s) { return s.currentCurve.name == "Kept"; }},
        {"update_battery_config",
         [](PolicyEngine& e) {
             BatteryConfigUpdate u;
             u.enabled = true;
             u.limit = 66;
             return e.updateBatteryConfig(u);
         },
         [](const auto& s) { return s.isBatteryLimitEnabled && s.targetChargeLimit == 66; }},
    };
    // Two failures by three changes give six runs, each with its own rig.
    for (const auto& failure : failures) {
        for (const auto& change : changes) {
            SettingsRig rig;
            failure.prepare(rig);
            // The complete text is kept, so a file that was cut short or half written would be
            // noticed too. With the blocked folder both readings are empty, as no file ever
            // exists.
            const std::string before = rig.fileText();
            std::optional<ConfigurationUpdateError> error;
            {
                // Lives just for this block. The disk has room again before the file is read and
                // compared.
                std::optional<testing::FullDisk> full;
                if (failure.diskFull) full.emplace();
                error = change.send(*rig.engine);
            }
            const std::string what = std::string(failure.name) + ", " + change.reason;
            // An error is the expected answer here, and yet the checks below want the new values
            // in force. The caller must therefore not take this error code as a sign that the
            // change was refused.
            ASSERT_TRUE(error) << what;
            EXPECT_EQ(error->code, "ERR_USER_SETTINGS_PERSISTENCE") << what;
            EXPECT_EQ(error->message, "user settings persistence failed") << what;
            EXPECT_FALSE(error->detail.empty()) << what;
            EXPECT_TRUE(change.inForce(rig.engine->takeSnapshot())) << what;
            EXPECT_EQ(rig.fileText(), before) << what;
            EXPECT_TRUE(
                rig.console.contains(std::string("PolicyEngine: User settings persist failed: ") + change.reason))
                << what;
        }
    }
}

// A return to defaults switches the user's protections off in memory only. A fan command sent
// before the app's next heartbeat must not store those switched-off states as the user's choice,
// whichever way the return came about; a restart (and, where a restore is due, the heartbeat)
// brings the protections back.
TEST(PolicyEngineReturnToDefaults, FanCommandsBeforeTheHeartbeatKeepTheStoredProtections) {
    // restoreDue separates returns that end with the next heartbeat from those where the
    // protections come back through a restart. In both cases the file must still hold them.
    struct Way {
        const char* name;
        std::function<void(SettingsRig&)> returnToDefaults;
        bool restoreDue;
        bool debugChannel = false;  // the command and the check go to the debug app's settings
    };
    // The hand-over asks for a restore after the heartbeat. The plain reset further down leaves
    // that option out, and its row has restoreDue false.
    const VanillaResetOptions handOver{.forceHardwareVerification = true,
                                       .restorePersistedSettingsAfterHeartbeat = true};
    const Way ways[] = {
        {"restart",
         [](SettingsRig& rig) {
             // A new engine loads the file with the protections on, then the startup call switches
             // them off in memory.
             rig.restart();
             rig.engine->prepareForDaemonStartup();
         },
         true},
        {"debug hand-over",
         [&](SettingsRig& rig) {
             // The order matters: the debug file gets the user's choices while debug owns the
             // hardware, the reset runs with production as owner, and the final switch sends the
             // next command to the debug store. That is why this row checks debugStore.
             rig.debugOwns = true;  // the debug app has kept the same choices in its own file
             rig.configureEverything();
             rig.debugOwns = false;
             rig.engine->invalidateAppLeaseForRuntimeTransition();
             rig.engine->resetToVanilla("debug runtime acquired", handOver);
             rig.debugOwns = true;
         },
         true, true},
        {"reset_to_vanilla",
         [](SettingsRig& rig) { rig.engine->resetToVanilla("ipc request", {.forceHardwareVerification = true}); },
         false},
        {"interlock fallback",
         [](SettingsRig& rig) {
             // One tick with this reading triggers interlock IL-05 and with it the fallback. The
             // reading is removed afterwards so that the interlock has no cause in the steps that
             // follow.
             rig.ports.daemonMemory = 250.0;  // over the daemon's memory bound: a safe fallback
             rig.engine->tick();
             rig.ports.daemonMemory.reset();
             // Inside a lambda an ASSERT ends just the lambda. The caller's own check that the
             // limit is off still runs afterwards.
             ASSERT_EQ(rig.engine->fallbackState().hardwareFallbackReason, "interlock IL-05");
         },
         false},
    };
    // setsFanMode says whether the command sends a whole fan configuration or only a curve. The
    // expected mode and smart preset in the file depend on it.
    struct Command {
        const char* name;
        std::function<void(PolicyEngine&)> send;
        bool setsFanMode;
    };
    const Command commands[] = {
        {"set_fan_config",
         [](PolicyEngine& e) {
             // Leaves smartAppPreset out, and the file is then expected to hold false for it,
             // although configureEverything() had stored true. The command that sends only a curve
             // must leave that true alone.
             e.updateFanConfig({.mode = "auto",
                                .unified = true,
                                .leftCurve = curveNamed("After", 48),
                                .rightCurve = curveNamed("After", 48)});
         },
         true},
        {"set_fan_curve", [](PolicyEngine& e) { e.updatePrimaryFanCurve(curveNamed("After", 48)); }, false},
    };
    // The values are those of configureEverything(), a limit of 75 with the three protections on.
    // The engine's memory has them switched off at this moment, so a write that copied memory
    // would fail here.
    const auto expectProtections = [](const store::BatteryUserSettings& b, const std::string& what) {
        EXPECT_TRUE(b.limitEnabled) << what;
        EXPECT_EQ(b.targetLimit, 75) << what;
        EXPECT_TRUE(b.chargeProtectorEnabled) << what;
        EXPECT_TRUE(b.heatProtectionEnabled) << what;
        EXPECT_TRUE(b.safetyDrainEnabled) << what;
    };
    // Four ways by two commands give eight combinations. The text in what names the one that
    // failed.
    for (const auto& way : ways) {
        for (const auto& command : commands) {
            const std::string what = std::string(way.name) + ", " + command.name;
            SettingsRig rig;
            rig.configureEverything();
            way.returnToDefaults(rig);
            // Makes sure that the return to defaults has really happened. Otherwise the stored
            // protections would simply match those in memory.
            ASSERT_FALSE(rig.engine->takeSnapshot().isBatteryLimitEnabled) << what;

            command.send(*rig.engine);
            // Both branches are the rig's own unique_ptr objects, so the expression refers to one
            // of them and moves nothing out of the rig.
            const auto stored = (way.debugChannel ? rig.debugStore : rig.store)->load();
            ASSERT_TRUE(stored) << what;
            expectProtections(stored->battery, what);
            EXPECT_EQ(stored->fan.presetName, "After") << what;
            // For the whole configuration the file must say "auto" with the smart preset off. For
            // the curve alone it keeps "manual curve" and the preset on: only the preset name
            // changes to "After".
            EXPECT_EQ(stored->fan.mode, command.setsFanMode ? "auto" : "manual curve") << what;
            EXPECT_EQ(stored->fan.smartAppPreset, !command.setsFanMode) << what;

            if (way.restoreDue) {
                rig.engine->recordAppHeartbeat();
                const auto s = rig.engine->takeSnapshot();
                EXPECT_TRUE(s.isBatteryLimitEnabled && s.chargeProtectorEnabled && s.heatProtectionEnabled &&
                            s.safetyDrainEnabled)
                    << what;
            }
            // The new engine only loads; no heartbeat follows. The protections must therefore come
            // from the file of the channel that owns the hardware now, which for the hand-over is
            // the debug file.
            rig.restart();
            const auto s = rig.engine->takeSnapshot();
            EXPECT_TRUE(s.isBatteryLimitEnabled && s.chargeProtectorEnabled && s.heatProtectionEnabled &&
                        s.safetyDrainEnabled)
                << what;
        }
    }
}

// With the first argument true, a reload does what a due heartbeat does, but at once and with a
// full report. Its reply has a separate flag for fans, battery and sleep, so a caller can see
// which part failed.
TEST_F(PolicyEngineSettingsTest, ReloadReplyAppliesStoredSettings) {
    configureEverything();
    engine->resetToVanilla("test", {.forceHardwareVerification = true, .restorePersistedSettingsAfterHeartbeat = true});
    // The fans have to be back in automatic first, or the manual mode at the end could be left
    // over from configureEverything().
    ASSERT_FALSE(fansManual());

    const json reply = engine->reloadPersistedUserSettings(true, "user reload");
    EXPECT_EQ(reply["status"], "ok");
    EXPECT_EQ(reply["code"], "OK");
    EXPECT_EQ(reply["load_status"], "loaded");
    EXPECT_EQ(reply["reason"], "user reload");
    EXPECT_EQ(reply["apply_runtime"], true);
    EXPECT_EQ(reply["runtime_restore_pending"], false);
    EXPECT_EQ(reply["fan_applied"], true);
    EXPECT_EQ(reply["battery_applied"], true);
    EXPECT_EQ(reply["sleep_applied"], true);
    EXPECT_EQ(reply["battery_apply_status"], "success");
    EXPECT_EQ(reply["settings"]["battery"]["target_limit"], 75);
    EXPECT_TRUE(fansManual());
}

TEST_F(PolicyEngineSettingsTest, ReloadWithoutApplyLeavesHardwareAndRetryStateAlone) {
    configureEverything();
    engine->resetToVanilla("test", {.forceHardwareVerification = true, .restorePersistedSettingsAfterHeartbeat = true});
    // Taken after the reset, whose restore is still waiting. The reload below must not replace the
    // reason recorded there.
    const auto before = engine->runtimeRestoreState();
    hw.limiterCalls.clear();
    clock.advance(20s);  // the lease of the updates has lapsed

    const json reply = engine->reloadPersistedUserSettings(false, "peek");
    EXPECT_EQ(reply["status"], "ok");
    EXPECT_EQ(reply["runtime_restore_pending"], false);
    EXPECT_TRUE(engine->takeSnapshot().fanPolicyEnabled);  // loaded into memory …
    EXPECT_FALSE(fansManual());                            // … but not applied
    EXPECT_TRUE(hw.limiterCalls.empty());
    EXPECT_EQ(engine->runtimeRestoreState().reason, before.reason);
    // Reading the file is no sign that the app is alive, so the lapsed lease stays lapsed.
    EXPECT_FALSE(engine->hasValidAppLease());
}

// Each failed attempt doubles the wait, starting at 5 seconds and ending at 60. The sixth wait
// shows the cap: it is 60 again and not longer.
TEST_F(PolicyEngineSettingsTest, PartialRestoreRetriesWithGrowingBackoff) {
    configureEverything();
    engine->prepareForDaemonStartup();
    // Only this part fails while fans and battery succeed. A restore that is done in part counts
    // as failed and stays due as a whole.
    hw.sleepWriteOK = false;  // the sleep setting keeps failing

    std::vector<long> waits;
    for (int attempt = 0; attempt < 6; ++attempt) {
        const auto due = engine->runtimeRestoreState().nextAttemptAt;
        // Moves the clock exactly to the due time, not past it. On the first round the due time is
        // the default one in the past, so nothing is advanced.
        if (due > clock.now()) clock.advance(due - clock.now());
        // The count before the heartbeat makes the attempt visible: exactly one more sleep write
        // means that the restore was tried once and not repeated within the same heartbeat.
        const auto writes = hw.sleepWrites.size();
        engine->recordAppHeartbeat();
        ASSERT_EQ(hw.sleepWrites.size(), writes + 1) << "attempt " << attempt;
        const auto state = engine->runtimeRestoreState();
        EXPECT_TRUE(state.pending);
        waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(state.nextAttemptAt - clock.now()).count());

        // A heartbeat before the next attempt is due only renews the lease.
        clock.advance(1s);
        // One second is less than the shortest wait of 5 seconds, so this heartbeat is early in
        // every round.
        engine->recordAppHeartbeat();
        EXPECT_EQ(hw.sleepWrites.size(), writes + 1);
    }
    // 5, 10, 20 and 40 double; the next step would be 80 and is held at 60.
    EXPECT_EQ(waits, (std::vector<long>{5, 10, 20, 40, 60, 60}));
    EXPECT_TRUE(engine->fallbackState().hardwareFallbackActive);

    // A changed settings file is a new attempt: the wait starts again at 5 s.
    clock.advance(60s);
    // Saving the curve changes the file, and the failures counted so far belong to the old one.
    // The next attempt therefore counts as number 1 with a wait of 5 seconds, although sleep still
    // fails.
    engine->updatePrimaryFanCurve(curveNamed("Edited", 52));
    engine->recordAppHeartbeat();
    EXPECT_EQ(engine->runtimeRestoreState().retryAttempt, 1);
    EXPECT_EQ(engine->runtimeRestoreState().nextAttemptAt, clock.now() + 5s);

    // Once everything applies the retry state and the fallback are cleared.
    hw.sleepWriteOK = true;
    // Lands exactly on the due time, which already counts as due.
    clock.advance(5s);
    engine->recordAppHeartbeat();
    EXPECT_FALSE(engine->runtimeRestoreState().pending);
    EXPECT_FALSE(engine->fallbackState().hardwareFallbackActive);
}

// The restore a heartbeat makes due runs in turn with the tick: the fans are driven there at once,
// and the battery tool, which may take seconds to answer, runs on the battery lane, which then
// settles the restore. A return to defaults asked for before the lane gets to it has the last
// word: nothing is written after it and the restore is due again.
TEST_F(PolicyEngineSettingsTest, AHeartbeatsRestoreLeavesTheBatteryToolToTheBatteryLane) {
    configureEverything();
    // The test keeps its own handle to the lane, so it decides when the battery work runs. Setting
    // batteryLane alone would not reach the engine; restart() hands it over.
    const auto lane = std::make_shared<platform::ManualQueue>(PolicyEngine::kBatteryLaneLabel, clock);
    batteryLane = lane;
    restart();
    // The cast is valid because restart() builds the runtime control queue as a ManualQueue. It
    // has to be taken after restart(), which replaces the engine and its queues.
    auto& runtimeControl = static_cast<platform::ManualQueue&>(engine->runtimeControlQueue());

    engine->prepareForDaemonStartup();
    hw.limiterCalls.clear();
    // With HardwareStep::queued the heartbeat returns before the hardware is touched. The fans are
    // driven when the runtime control queue runs, the limiter when the lane runs, and between the
    // two the restore has to stay due.
    ASSERT_TRUE(engine->recordAppHeartbeat(PolicyEngine::HardwareStep::queued));
    runtimeControl.runUntilIdle();
    EXPECT_TRUE(fansManual()) << "the fans wait for the battery tool";
    EXPECT_TRUE(hw.limiterCalls.empty()) << "the battery tool ran in turn with the tick";
    EXPECT_TRUE(engine->runtimeRestoreState().pending);
    // The last part of the work settles the restore: only now do the pending flag and the fallback
    // go away.
    lane->runUntilIdle();
    EXPECT_FALSE(hw.limiterCalls.empty());
    EXPECT_FALSE(engine->runtimeRestoreState().pending);
    EXPECT_FALSE(engine->fallbackState().hardwareFallbackActive);

    engine->resetToVanilla("test", {.forceHardwareVerification = true, .restorePersistedSettingsAfterHeartbeat = true});
    clock.advance(1s);
    ASSERT_TRUE(engine->recordAppHeartbeat(PolicyEngine::HardwareStep::queued));
    runtimeControl.runUntilIdle();
    // This return to defaults comes after the fans were restored and before the lane has run, so a
    // battery step that is already out of date is still waiting there.
    engine->resetToVanilla("test", {.forceHardwareVerification = true, .restorePersistedSettingsAfterHeartbeat = true});
    // Copied after the reset, whose own limiter calls are thereby included. A difference after the
    // lane has run can then come only from the outdated step.
    const auto callsAfterTheReturn = hw.limiterCalls;
    lane->runUntilIdle();
    EXPECT_EQ(hw.limiterCalls, callsAfterTheReturn) << "the battery was written after the return to defaults";
    EXPECT_TRUE(engine->runtimeRestoreState().pending);
    EXPECT_TRUE(engine->fallbackState().hardwareFallbackActive);
}

// Covers three reactions to a file that cannot be parsed: a heartbeat waits and tries again, a
// reload reports the error, and the next change writes a new file without destroying the old
// content.
TEST_F(PolicyEngineSettingsTest, UnreadableFileDefersRestoreAndIsKeptAside) {
    configureEverything();
    engine->prepareForDaemonStartup();
    dir.write("user_settings.json", "{ not json");
    const auto before = engine->takeSnapshot();

    engine->recordAppHeartbeat();
    const auto state = engine->runtimeRestoreState();
    EXPECT_TRUE(state.pending);
    // An unreadable file is treated like any failed attempt and gets the first wait of 5 seconds.
    // It may have been repaired by then.
    EXPECT_EQ(state.nextAttemptAt, clock.now() + 5s);
    EXPECT_EQ(engine->takeSnapshot().currentPresetName, before.currentPresetName);  // fields untouched
    EXPECT_EQ(dir.read("user_settings.json"), "{ not json");                        // a load never rewrites

    const json reply = engine->reloadPersistedUserSettings(false, "peek");
    EXPECT_EQ(reply["status"], "error");
    EXPECT_EQ(reply["code"], "ERR_USER_SETTINGS_DECODE");
    EXPECT_EQ(reply["message"], "user settings file could not be loaded");

    // The next change is saved whole; the unreadable file is moved aside, not lost.
    engine->updatePrimaryFanCurve(curveNamed("After repair", 50));
    ASSERT_TRUE(store->load());
    EXPECT_EQ(store->load()->fan.presetName, "After repair");
    // Counts regular files beside the settings file, so a subfolder does not disturb the number.
    // Exactly one is expected: the file was moved once, and the later save of good settings adds
    // no further copy.
    int asideCopies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename() != "user_settings.json" && entry.is_regular_file()) ++asideCopies;
    }
    EXPECT_EQ(asideCopies, 1);
}

// Follows the low-battery hold through its three states: entered at 35 % under the cut-off of 40,
// kept at 41 % although that is above it, and ended by external power.
TEST_F(PolicyEngineSettingsTest, LowBatteryHoldsTheRestoreUntilChargeOrPowerReturns) {
    configureEverything();  // sleep cut-off 40
    engine->resetToVanilla("test", {.forceHardwareVerification = true, .restorePersistedSettingsAfterHeartbeat = true});
    hw.batteryPercent = 35;
    hw.power.powerSourceState = "Battery Power";

    json reply = engine->reloadPersistedUserSettings(true, "restore");
    // The answer is "partial" and not an error: the settings were loaded, but applying them is
    // held back while the battery is low.
    EXPECT_EQ(reply["status"], "partial");
    EXPECT_EQ(reply["code"], "SAFE_LOW_BATTERY_VANILLA");
    EXPECT_EQ(reply["low_battery_vanilla_active"], true);
    EXPECT_EQ(reply["battery_percent"], 35);
    EXPECT_EQ(reply["battery_cutoff_percent"], 40);
    EXPECT_FALSE(fansManual());
    EXPECT_TRUE(engine->batteryRuntimeState().lowBatteryVanillaActive);

    hw.batteryPercent = 41;  // inside the band: the latch still holds
    EXPECT_EQ(engine->reloadPersistedUserSettings(true, "restore")["code"], "SAFE_LOW_BATTERY_VANILLA");

    hw.power.powerSourceState = "AC Power";  // external power lifts every hold
    reply = engine->reloadPersistedUserSettings(true, "restore");
    EXPECT_EQ(reply["status"], "ok");
    EXPECT_FALSE(engine->batteryRuntimeState().lowBatteryVanillaActive);
    EXPECT_TRUE(fansManual());
}

TEST_F(PolicyEngineSettingsTest, WithoutBatteryTheRestoreNeverWaitsForCharge) {
    configureEverything();
    engine->resetToVanilla("test", {.forceHardwareVerification = true, .restorePersistedSettingsAfterHeartbeat = true});
    // A charge of 5 % on battery power would hold the restore if there were a battery. Both
    // readings are left in place so that only the missing battery can explain why it goes through.
    hw.hasBattery = false;
    hw.batteryPercent = 5;
    hw.power.powerSourceState = "Battery Power";
    // Read after the reset, which calls the limiter itself. The comparison then covers the reload
    // alone.
    const auto generation = hw.applyGeneration;

    const json reply = engine->reloadPersistedUserSettings(true, "restore");
    EXPECT_EQ(reply["status"], "ok");
    // With no battery there is nothing to apply, and that counts as done. Otherwise the restore
    // would stay partial and be tried again without end.
    EXPECT_EQ(reply["battery_applied"], true);
    EXPECT_EQ(hw.applyGeneration, generation);  // the charge limiter was left alone
    EXPECT_TRUE(fansManual());
}

// --- Configuration updates.

TEST_F(PolicyEngineSettingsTest, OutOfRangeBatteryValuesChangeNothing) {
    configureEverything();
    struct Case {
        const char* name;
        BatteryConfigUpdate update;
        const char* code;
    };
    auto limit = [](int v) {
        BatteryConfigUpdate u;
        u.enabled = true;
        u.limit = v;
        return u;
    };
    // Switches heat protection off together with the bad temperature. Since configureEverything()
    // left it on, an update that was applied in part before the check failed would show.
    auto maxTemp = [](double v) {
        BatteryConfigUpdate u;
        u.heat = false;
        u.maxTemp = v;
        return u;
    };
    // Works the same way for the drain: the switch is valid, the target is not, and neither may
    // take effect.
    auto drain = [](std::optional<std::string> mode, std::optional<int> percent) {
        BatteryConfigUpdate u;
        u.safetyDrain = false;
        u.safetyDrainTargetMode = mode;
        u.safetyDrainTargetPercent = percent;
        return u;
    };
    // The rows sit on both sides of the accepted ranges: a limit of 49 or 101 against 50 to 100, a
    // temperature of 24.9 or 60.5 against 25 to 60. NaN has a row of its own because each ordered
    // comparison with it is false, so a check for "too low or too high" would let it pass.
    const Case cases[] = {
        {"limit 0", limit(0), "ERR_INVALID_CHARGE_LIMIT"},
        {"limit 101", limit(101), "ERR_INVALID_CHARGE_LIMIT"},
        {"limit negative", limit(-20), "ERR_INVALID_CHARGE_LIMIT"},
        {"limit 20, which the file would keep as 50", limit(20), "ERR_INVALID_CHARGE_LIMIT"},
        {"limit 49", limit(49), "ERR_INVALID_CHARGE_LIMIT"},
        {"temp too low", maxTemp(24.9), "ERR_INVALID_MAX_BATTERY_TEMP"},
        {"temp too high", maxTemp(60.5), "ERR_INVALID_MAX_BATTERY_TEMP"},
        {"temp nan", maxTemp(std::nan("")), "ERR_INVALID_MAX_BATTERY_TEMP"},
        {"temp inf", maxTemp(std::numeric_limits<double>::infinity()), "ERR_INVALID_MAX_BATTERY_TEMP"},
        {"drain 44", drain("fixed", 44), "ERR_INVALID_SAFETY_DRAIN_TARGET"},
        {"drain 100 without mode", drain(std::nullopt, 100), "ERR_INVALID_SAFETY_DRAIN_TARGET"},
        {"drain 90 other mode", drain("manual", 90), "ERR_INVALID_SAFETY_DRAIN_TARGET"},
    };
    // One baseline serves all rows. A refused update must change nothing, so later rows start from
    // the same state as the first.
    const auto fileBefore = fileText();
    const auto before = engine->takeSnapshot();
    for (const auto& c : cases) {
        clock.advance(20s);  // the lease from earlier updates has lapsed
        hw.limiterCalls.clear();
        const auto error = engine->updateBatteryConfig(c.update);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->code, c.code) << c.name;
        EXPECT_FALSE(error->message.empty());
        const auto after = engine->takeSnapshot();
        EXPECT_EQ(after.targetChargeLimit, before.targetChargeLimit) << c.name;
        EXPECT_EQ(after.heatProtectionEnabled, before.heatProtectionEnabled) << c.name;
        EXPECT_EQ(after.maxBatteryTemp, before.maxBatteryTemp) << c.name;
        EXPECT_EQ(after.safetyDrainEnabled, before.safetyDrainEnabled) << c.name;
        EXPECT_EQ(after.safetyDrainTargetPercent, before.safetyDrainTargetPercent) << c.name;
        // The epoch rises with an accepted update. An unchanged number shows that the refusal came
        // before the policy was touched.
        EXPECT_EQ(after.batteryPolicyEpoch, before.batteryPolicyEpoch) << c.name;
        EXPECT_TRUE(hw.limiterCalls.empty()) << c.name;
        // The lease had lapsed before the call, so a valid one here could only come from the
        // refused update.
        EXPECT_FALSE(engine->hasValidAppLease()) << c.name;
        EXPECT_EQ(fileText(), fileBefore) << c.name;
    }
}

TEST_F(PolicyEngineSettingsTest, BatteryValuesAtTheEdgesAreAccepted) {
    struct Case {
        BatteryConfigUpdate update;
        std::optional<int> limit;
        std::optional<double> maxTemp;
        // Two levels of optional: an empty outer one means that the row does not check the drain
        // target, an empty inner one that the target must be automatic.
        std::optional<std::optional<int>> drainTarget;
    };
    // Starts from an update with no field set, so that each row sends just the fields it names.
    auto make = [](auto fill) {
        BatteryConfigUpdate u;
        fill(u);
        return u;
    };
    // Besides the edges, the table shows how drain targets are read: a fixed 45 is accepted but
    // raised to 50, and " Auto " matches despite spaces and capital letter. Automatic mode drops
    // the 70 sent with it.
    const Case cases[] = {
        {make([](auto& u) { u.limit = 50; }), 50, {}, {}},
        {make([](auto& u) { u.limit = 100; }), 100, {}, {}},
        {make([](auto& u) { u.maxTemp = 25.0; }), {}, 25.0, {}},
        {make([](auto& u) { u.maxTemp = 60.0; }), {}, 60.0, {}},
        {make([](auto& u) { u.safetyDrainTargetPercent = 70; }), {}, {}, std::optional<int>(70)},
        {make([](auto& u) { u.safetyDrainTargetMode = "fixed", u.safetyDrainTargetPercent = 45; }),
         {},
         {},
         std::optional<int>(50)},
        {make([](auto& u) { u.safetyDrainTargetMode = " Auto ", u.safetyDrainTargetPercent = 70; }),
         {},
         {},
         std::optional<int>()},
        {make([](auto& u) { u.safetyDrainTargetMode = "auto"; }), {}, {}, std::optional<int>()},
    };
    for (const auto& c : cases) {
        // Read anew for each row, because an accepted update raises the epoch by exactly one,
        // whichever field it sets.
        const auto epoch = engine->takeSnapshot().batteryPolicyEpoch;
        ASSERT_EQ(engine->updateBatteryConfig(c.update), std::nullopt);
        const auto s = engine->takeSnapshot();
        EXPECT_EQ(s.batteryPolicyEpoch, epoch + 1);
        if (c.limit) {
            EXPECT_EQ(s.targetChargeLimit, *c.limit);
        }
        if (c.maxTemp) {
            EXPECT_EQ(s.maxBatteryTemp, *c.maxTemp);
        }
        if (c.drainTarget) {
            EXPECT_EQ(s.safetyDrainTargetPercent, *c.drainTarget);
        }
    }
}

// What the engine accepts is what the settings file keeps, so a restart brings back the very
// values that were in force.
TEST_F(PolicyEngineSettingsTest, AcceptedBatteryValuesComeBackUnchangedAfterARestart) {
    struct Case {
        int limit;
        double maxTemp;
    };
    // Both ends of the two ranges and a value between them. A limit such as 73 would reveal
    // rounding to steps of five or ten, and 41.5 a loss of the decimal.
    for (const auto c : {Case{50, 25.0}, Case{73, 41.5}, Case{100, 60.0}}) {
        BatteryConfigUpdate u;
        u.enabled = true;
        u.limit = c.limit;
        u.heat = true;
        u.maxTemp = c.maxTemp;
        ASSERT_EQ(engine->updateBatteryConfig(u), std::nullopt) << c.limit;
        // The same two numbers are checked in the reported state, in the file and in the engine
        // after a restart. A store that corrected a value on its own would make these disagree.
        const json state = engine->powerPolicyState();
        EXPECT_EQ(state["target_charge_limit"], c.limit);
        EXPECT_EQ(state["max_battery_temp"], c.maxTemp);
        EXPECT_EQ(store->load()->battery.targetLimit, c.limit);
        EXPECT_EQ(store->load()->battery.maxBatteryTemp, c.maxTemp);
        restart();
        EXPECT_EQ(engine->takeSnapshot().targetChargeLimit, c.limit);
        EXPECT_EQ(engine->takeSnapshot().maxBatteryTemp, c.maxTemp);
    }
}

TEST_F(PolicyEngineSettingsTest, BatteryUpdateEndsFallbackRenewsLeaseAndAppliesAtOnce) {
    engine->resetToVanilla("test", {});
    // The reset has called the limiter as well. Without clearing, the single call expected below
    // would not be the only one in the list.
    hw.limiterCalls.clear();
    BatteryConfigUpdate u;
    u.enabled = true;
    u.limit = 80;
    u.drop = 10;
    ASSERT_EQ(engine->updateBatteryConfig(u), std::nullopt);
    EXPECT_FALSE(engine->fallbackState().hardwareFallbackActive);
    EXPECT_TRUE(engine->hasValidAppLease());
    EXPECT_EQ(engine->takeSnapshot().chargeProtectorDropPercent, 5);
    // The limit is sent within the update itself, without a tick. The text has no suffix, as
    // neither a drain nor a charging hold is involved.
    EXPECT_EQ(hw.limiterCalls, std::vector<std::string>{"enable 80"});
    EXPECT_EQ(store->load()->battery.targetLimit, 80);
}

// Needs the battery policy's low-battery cut-off to persist the switch it turns off; enable
// once it does.
TEST_F(PolicyEngineSettingsTest, ProtectorSwitchedOffForLowBatteryStaysOffAfterReload) {
    BatteryConfigUpdate u;
    u.enabled = true;
    u.limit = 80;
    u.chargeProtector = true;
    hw.batteryPercent = 20;
    ASSERT_EQ(engine->updateBatteryConfig(u), std::nullopt);  // the battery pass runs at once
    ASSERT_FALSE(engine->takeSnapshot().chargeProtectorEnabled);

    engine->reloadPersistedUserSettings(false, "reload");
    EXPECT_FALSE(engine->takeSnapshot().chargeProtectorEnabled);
    EXPECT_FALSE(store->load()->battery.chargeProtectorEnabled);
    EXPECT_TRUE(store->load()->battery.limitEnabled);
}

TEST_F(PolicyEngineSettingsTest, FanUpdateToAutomaticHandsFansBackAtOnce) {
    engine->updateFanConfig(
        {.mode = "manual curve", .unified = true, .leftCurve = curveNamed("A", 50), .rightCurve = curveNamed("A", 50)});
    EXPECT_EQ(engine->takeSnapshot().currentPresetName, "A");
    EXPECT_TRUE(engine->takeSnapshot().fanPolicyEnabled);
    hw.smc.manual[0] = hw.smc.manual[1] = true;  // as the curve left them

    // Both manual flags were just set by hand, so losing them can only be the work of this update.
    // No tick follows, which shows that the fans are handed back within the call.
    engine->updateFanConfig(
        {.mode = "auto", .unified = true, .leftCurve = curveNamed("A", 50), .rightCurve = curveNamed("A", 50)});
    EXPECT_FALSE(fansManual());
    EXPECT_EQ(store->load()->fan.mode, "auto");
}

// The requested limit is treated in two ways: 0 and 101 are refused, while a value from 1 to 100
// is accepted and then brought into the range the engine restores to.
TEST_F(PolicyEngineSettingsTest, OneTimeFullChargeClampsTheRestoreLimitAndRefusesNonsense) {
    configureEverything();
    EXPECT_EQ(engine->requestOneTimeFullCharge(0)->code, "ERR_INVALID_RESTORE_LIMIT");
    EXPECT_EQ(engine->requestOneTimeFullCharge(101)->code, "ERR_INVALID_RESTORE_LIMIT");
    EXPECT_FALSE(engine->oneTimeFullChargeRestoreConfig());

    ASSERT_EQ(engine->requestOneTimeFullCharge(40), std::nullopt);
    // 40 is raised to 50 for the restore, whereas the recorded decision keeps the 40 that was
    // asked for. The log shows the request, the pending configuration its effect.
    EXPECT_EQ(engine->oneTimeFullChargeRestoreConfig()->limit, 50);
    EXPECT_EQ(events.decisions.back().policyId, "battery.one_time_full_charge");
    EXPECT_EQ(events.decisions.back().snapshot["restore_limit"], 40);
    EXPECT_EQ(hw.limiterCalls.back(), "disable(force)");
    EXPECT_FALSE(engine->takeSnapshot().isBatteryLimitEnabled);

    // A second request keeps the policy recorded by the first, not the switched-off drain.
    ASSERT_EQ(engine->requestOneTimeFullCharge(99), std::nullopt);
    // 99 is lowered to 95. The limit follows the newest request, but the drain switch still comes
    // from the policy before the first one: by now the limit policy in memory is switched off for
    // the charge.
    EXPECT_EQ(engine->oneTimeFullChargeRestoreConfig()->limit, 95);
    EXPECT_TRUE(engine->oneTimeFullChargeRestoreConfig()->safetyDrain);

    // A settings write while the charge runs keeps the policy it will return to, so a restart
    // in the middle of the charge does not lose the limit.
    engine->updateSystemSleepDisabled({.enabled = false, .persistUserIntent = true});
    EXPECT_TRUE(store->load()->battery.limitEnabled);
    EXPECT_TRUE(store->load()->battery.safetyDrainEnabled);

    // Any battery change cancels the pending charge.
    BatteryConfigUpdate none;
    // The update sets no field at all and still ends the pending charge, so the call itself is
    // what counts.
    ASSERT_EQ(engine->updateBatteryConfig(none), std::nullopt);
    EXPECT_FALSE(engine->oneTimeFullChargeRestoreConfig());
}

TEST_F(PolicyEngineSettingsTest, AutomaticSafetyDrainWaitsTenMinutesAboveEighty) {
    BatteryConfigUpdate u;
    u.safetyDrain = true;
    u.safetyDrainTargetMode = "auto";
    hw.batteryPercent = 50;  // keeps the immediate battery pass away from the drain
    ASSERT_EQ(engine->updateBatteryConfig(u), std::nullopt);
    // From here the test works on a snapshot and passes its own times, so neither the engine nor
    // the clock takes part.
    const auto config = engine->takeSnapshot();
    const auto start = clock.now();
    SafetyDrain drain;
    // 81 is above the automatic threshold of 80, so this call starts the count but does not yet
    // activate. After 599 seconds it is still short; 600 is enough.
    EXPECT_FALSE(drain.shouldActivate(config, 81, start));
    EXPECT_FALSE(drain.shouldActivate(config, 81, start + 599s));
    EXPECT_TRUE(drain.shouldActivate(config, 81, start + 600s));
    EXPECT_FALSE(drain.shouldActivate(config, 80, start + 601s));  // a dip restarts the count
    EXPECT_FALSE(drain.shouldActivate(config, 85, start + 700s));
    // The count began again at 700 seconds with 85 %, so it is complete at 1300.
    EXPECT_TRUE(drain.shouldActivate(config, 85, start + 1300s));

    // A fixed target needs no waiting time: 51 % is above the effective 50 and activates at once,
    // 50 % is not above it and does not. With a target of 120 even a full battery does not start
    // the drain.
    auto fixed = config;
    fixed.safetyDrainTargetPercent = 45;  // counts as 50
    EXPECT_TRUE(drain.shouldActivate(fixed, 51, start));
    EXPECT_FALSE(drain.shouldActivate(fixed, 50, start));
    fixed.safetyDrainTargetPercent = 120;
    EXPECT_FALSE(drain.shouldActivate(fixed, 100, start));
}

// The cut-off in force, the one stored and the one read back after a restart are one value,
// halfway values included (they go to the lower option).
TEST_F(PolicyEngineSettingsTest, SleepCutoffIsOneValueInForceOnDiskAndAfterRestart) {
    struct Case {
        int requested;
        int normalised;
    };
    // The results go in steps of ten from 20 to 80. Halfway values go down, 45 to 40; others go to
    // the nearest step, 44 to 40 and 46 to 50. Outside the range the nearest end counts, so 15
    // gives 20 and 85 gives 80.
    for (const auto c : {Case{25, 20}, Case{35, 30}, Case{45, 40}, Case{55, 50}, Case{65, 60}, Case{75, 70},
                         Case{15, 20}, Case{85, 80}, Case{44, 40}, Case{46, 50}}) {
        engine->updateSystemSleepDisabled(
            {.enabled = false, .batteryCutoffPercent = c.requested, .persistUserIntent = true});
        EXPECT_EQ(engine->takeSnapshot().sleepBatteryCutoffPercent, c.normalised) << c.requested;
        EXPECT_EQ(store->load()->sleep.batteryCutoffPercent, c.normalised) << c.requested;

        // A file holding the value as sent (written by an older daemon) reads as the same.
        json file = json::parse(fileText());
        // Puts the raw number back into an otherwise valid file. The restart must then normalise
        // while loading, by the same rule the update used.
        file["sleep"]["batteryCutoffPercent"] = c.requested;
        dir.write("user_settings.json", file.dump());
        restart();
        EXPECT_EQ(engine->takeSnapshot().sleepBatteryCutoffPercent, c.normalised) << c.requested;
    }
}

TEST_F(PolicyEngineSettingsTest, ExternalPowerGraceLastsFiveMinutes) {
    const auto seen = clock.now();
    // Each call does two things: it notes the time when power is connected, and answers whether
    // power is there or was seen recently enough. The order of the calls below therefore matters.
    auto grace = [&](bool connected, platform::Clock::WallTime at) {
        return engine->updateExternalPowerGrace(connected, at);
    };
    EXPECT_FALSE(grace(false, seen));  // never seen
    EXPECT_TRUE(grace(true, seen));
    // The limit is inclusive: 300 seconds after the last sighting still counts, 301 does not. A
    // time before the sighting gives no grace either, so a clock set back cannot stretch it.
    EXPECT_TRUE(grace(false, seen + 300s));
    EXPECT_FALSE(grace(false, seen + 301s));
    EXPECT_FALSE(grace(false, seen - 1s));  // the clock stepped back
}

// --- Power policy state.

TEST_F(PolicyEngineSettingsTest, PowerPolicyStateHasEveryField) {
    const json state = engine->powerPolicyState();
    const std::vector<std::string> keys = {"schema_version",
                                           "app_lease_active",
                                           "hardware_fallback_active",
                                           "low_battery_vanilla_active",
                                           "persisted_runtime_restore_pending",
                                           "external_power_connected",
                                           "external_power_grace_active",
                                           "external_power_grace_seconds_remaining",
                                           "battery_present",
                                           "battery_percent",
                                           "charge_limit_enabled",
                                           "target_charge_limit",
                                           "charge_protector_enabled",
                                           "charge_protector_drop_percent",
                                           "safety_drain_enabled",
                                           "safety_drain_active",
                                           "safety_drain_target_mode",
                                           "safety_drain_target_percent",
                                           "safety_drain_effective_target_percent",
                                           "safety_drain_auto_hold_seconds",
                                           "safety_drain_auto_wait_seconds",
                                           "heat_protection_enabled",
                                           "max_battery_temp",
                                           "power_only_state",
                                           "charge_protector_armed",
                                           "charge_protector_dropping",
                                           "one_time_full_charge_active",
                                           "one_time_full_charge_restore_limit",
                                           "system_sleep_disabled_by_quillmar",
                                           "system_sleep_user_intent",
                                           "sleep_battery_cutoff_percent",
                                           "fan_policy_enabled",
                                           "fan_unified_control",
                                           "fan_preset_name",
                                           "smart_app_preset_enabled",
                                           "last_charge_apply",
                                           "battery_policy_epoch"};
    // The exact size together with the 37 names below proves that the sets are equal: a new field
    // fails here, a renamed one in the loop.
    EXPECT_EQ(state.size(), 37u);
    for (const auto& key : keys) EXPECT_TRUE(state.contains(key)) << key;

    EXPECT_EQ(state["schema_version"], "quillmar_power_policy_state.v1");
    // Automatic drain mode.
    EXPECT_EQ(state["safety_drain_target_mode"], "charge_limit");
    // In automatic mode no target is stored, so this field is null, while the effective target
    // next to it gives the 80 % that is really used. The 600 seconds are the wait which goes with
    // it.
    EXPECT_TRUE(state["safety_drain_target_percent"].is_null());
    EXPECT_EQ(state["safety_drain_effective_target_percent"], 80);
    EXPECT_EQ(state["safety_drain_auto_hold_seconds"], 600);
    // Neither the state nor the adapter says anything about external power.
    EXPECT_TRUE(state["external_power_connected"].is_null());
    EXPECT_EQ(state["external_power_grace_seconds_remaining"], 0);
    EXPECT_TRUE(state["one_time_full_charge_restore_limit"].is_null());
    EXPECT_TRUE(state["last_charge_apply"].is_object());
    EXPECT_EQ(state["battery_percent"], 60);
    EXPECT_EQ(state["fan_preset_name"], "curve_balance");
}

// Sets the policy first and then lets the external power disappear, so that the grace period and
// the lapsed lease can be seen in one state.
TEST_F(PolicyEngineSettingsTest, PowerPolicyStateFollowsThePolicy) {
    BatteryConfigUpdate u;
    u.enabled = true;
    u.limit = 70;
    u.drop = 10;
    u.safetyDrain = true;
    u.safetyDrainTargetPercent = 60;
    // 55 % is below both the limit of 70 and the drain target of 60, so the battery pass run by
    // the update has no reason to drain.
    hw.batteryPercent = 55;
    hw.power.powerSourceState = "AC Power";
    ASSERT_EQ(engine->updateBatteryConfig(u), std::nullopt);
    engine->reloadPersistedUserSettings(true, "grace");  // notes the external power
    // Of the 300 seconds of grace 100 are used, which leaves the 200 expected below. The same step
    // is long enough for the app's lease to lapse.
    clock.advance(100s);
    hw.power.powerSourceState = std::nullopt;
    // With no power source state, the adapter decides. A reading of 0 watts is a definite "not
    // connected" and gives false, whereas no reading at all gives null, as the test above expects.
    hw.power.adapterWatts = 0;

    const json state = engine->powerPolicyState();
    EXPECT_EQ(state["charge_limit_enabled"], true);
    EXPECT_EQ(state["target_charge_limit"], 70);
    EXPECT_EQ(state["charge_protector_drop_percent"], 5);
    EXPECT_EQ(state["safety_drain_target_mode"], "fixed");
    EXPECT_EQ(state["safety_drain_target_percent"], 60);
    EXPECT_EQ(state["safety_drain_effective_target_percent"], 60);
    EXPECT_EQ(state["external_power_connected"], false);
    EXPECT_EQ(state["external_power_grace_active"], true);
    EXPECT_EQ(state["external_power_grace_seconds_remaining"], 200);
    EXPECT_EQ(state["app_lease_active"], false);
    // The limiter's record, naming the stored policy whose pass left it in force.
    json answered = hw.lastApply;
    // The state reports the limiter's own record with one field added, the policy epoch. The
    // expected value is built the same way, so a missing or additional field would break the
    // equality.
    answered["battery_policy_epoch"] = state["battery_policy_epoch"];
    EXPECT_EQ(state["last_charge_apply"], answered);

    hw.batteryPercent = std::nullopt;  // an unknown reading is reported as unknown
    EXPECT_TRUE(engine->powerPolicyState()["battery_percent"].is_null());
}

}  // namespace
}  // namespace quillmar::policy
