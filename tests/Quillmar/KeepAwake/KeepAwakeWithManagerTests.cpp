// The keep-awake runtime driven by the real thermal manager, on the simulated session: what the
// user's prevent-sleep intent, the battery cut-off and the lid make of the locks the session
// holds.
#include <gtest/gtest.h>

#include "Quillmar/KeepAwake/DarkKeepAlive.h"
#include "Quillmar/KeepAwake/DarkKeepAliveRuntime.h"
#include "Quillmar/KeepAwake/KeepAwakeDebugLog.h"
#include "Quillmar/KeepAwake/SafetyLockShieldController.h"
#include "Quillmar/KeepAwake/VirtualDisplayManager.h"
#include "platform/display/SimulatedDisplays.h"
#include "platform/power/SimulatedClamshellState.h"
#include "platform/power/SimulatedPowerAssertions.h"
#include "platform/power/SimulatedScreenLock.h"
#include "tests/Quillmar/ControlCore/ThermalManagerFixture.h"
#include "tests/Quillmar/KeepAwake/KeepAwakeFixture.h"
#include "tests/support/RecordingProcessRunner.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using Type = platform::PowerAssertionType;

// The manager's settings as the keep-awake controller reads them.
class ManagerSettings final : public power::KeepAwakeSettings {
public:
    // Takes the owning pointer by reference and not the manager, because the settings are built
    // with the fixture, before start() hands out a manager.
    explicit ManagerSettings(const std::unique_ptr<controlcore::ThermalManager>& manager) : manager_(manager) {}
    // Reads the manager's present value on every call, so a change of the setting needs no notice
    // here. While there is no manager the answer is false.
    bool virtualDisplayEnabled() const override { return manager_ && manager_->sleep().virtualDisplayEnabled.value(); }
    bool displayKeepAliveEnabled() const override {
        return manager_ && manager_->sleep().displayKeepAliveEnabled.value();
    }

private:
    // Refers to the fixture's own pointer, so it sees the manager as soon as one is put there.
    const std::unique_ptr<controlcore::ThermalManager>& manager_;
};

class KeepAwakeWithManager : public ThermalManagerFixture {
protected:
    // The manager has to be given the runtime before start(), so a test only needs to prepare its
    // defaults and battery first.
    KeepAwakeWithManager() { keepAwakeInUse = &runtime; }

    // Every queue the runtime uses is the manager's main queue: one thread, run by hand.
    platform::SimulatedPowerAssertions assertions;
    platform::SimulatedClamshellState lid;
    platform::SimulatedScreenLock screenLock;
    platform::SimulatedDisplays displays;
    RecordingProcessRunner processes;
    FakeShieldWindows windows;
    ManagerSettings settings{manager};
    power::KeepAwakeDebugLog log{{.file = dir / "Logs" / "quillmar_app.log"}, clock};
    // With all work on the main queue, advancing the manager's fixture also runs the shield and
    // the controller, and no separate settling of queues is needed.
    power::SafetyLockShieldController shield{{.mainQueue = mainQueue,
                                              .signalQueue = mainQueue,
                                              .displays = displays,
                                              .windows = windows,
                                              .log = log,
                                              .releaseSignalPath = dir / "run" / "signal"}};
    power::VirtualDisplayManager virtualDisplays{displays, console.console()};
    power::DarkKeepAlive darkKeepAlive{{.mainQueue = mainQueue,
                                        .powerQueue = mainQueue,
                                        .lidQueue = mainQueue,
                                        .toolQueue = mainQueue,
                                        .assertions = assertions,
                                        .clamshell = lid,
                                        .screenLock = screenLock,
                                        .processes = processes,
                                        .defaults = defaults,
                                        .shield = shield,
                                        .virtualDisplays = virtualDisplays,
                                        .settings = settings,
                                        .log = log,
                                        .console = console.console()}};
    // The link between the two sides: the manager acts through this object, while the tests look
    // at darkKeepAlive and the simulated session directly.
    power::DarkKeepAliveRuntime runtime{darkKeepAlive, virtualDisplays, shield};
};

TEST_F(KeepAwakeWithManager, BelowTheCutoffTheLockIsLetGoAndTheClosedMacMaySleep) {
    // The intent is stored before start(), as if left from an earlier run, so the manager takes
    // the locks without any call from the test.
    defaults.setBoolean("darkKeepAliveUserIntentEnabled", true);
    setBattery(80, false);
    auto& m = start();
    advance(1s);
    ASSERT_TRUE(m.sleep().darkKeepAliveEnabled.value());
    EXPECT_EQ(assertions.heldCount(Type::preventSystemSleep, "Quillmar Keep-Alive"), 1u);
    EXPECT_EQ(assertions.heldCount(Type::preventUserIdleSystemSleep, "Quillmar Keep-Alive"), 1u);
    EXPECT_TRUE(darkKeepAlive.isActive());

    // Changing the simulated lid is not enough; time has to pass for the controller to sample it.
    lid.setClosed(true);
    advance(1s);
    EXPECT_TRUE(darkKeepAlive.isLidClosed());
    EXPECT_EQ(assertions.heldCount(Type::preventSystemSleep), 1u) << "closed, the Mac is kept awake";

    setBattery(48, false);  // below the cut-off of 50 by more than the margin
    advance(3s);
    EXPECT_FALSE(m.sleep().darkKeepAliveEnabled.value());
    EXPECT_TRUE(assertions.held().empty()) << "nothing holds the closed Mac awake any more";
    EXPECT_FALSE(darkKeepAlive.isActive());
    // Enabled and intended are separate values. The cut-off turns off only the first, and the
    // second is what lets the locks come back further down without the user doing anything.
    EXPECT_TRUE(m.sleep().userIntendedDarkKeepAliveEnabled.value()) << "the user's intent stays";
    const auto sends = daemon.requests("set_system_sleep_disabled");
    // Checked before back() is used, which needs a request to be there. Only the last one matters,
    // as earlier ones may carry another value.
    ASSERT_FALSE(sends.empty());
    EXPECT_EQ(sends.back()["enabled"], false);

    setBattery(60, false);  // back above the cut-off and its margin
    advance(3s);
    EXPECT_TRUE(m.sleep().darkKeepAliveEnabled.value());
    // One again and not two: the lock was let go at 48 and taken anew at 60.
    EXPECT_EQ(assertions.heldCount(Type::preventSystemSleep), 1u);
}

TEST_F(KeepAwakeWithManager, AtQuitEverythingIsGivenBack) {
    defaults.setBoolean("darkKeepAliveUserIntentEnabled", true);
    // Both features are switched on, so the reset has the display's keep-awake to undo as well as
    // the locks of the mode.
    defaults.setBoolean("displayKeepAliveEnabled", true);
    setBattery(80, true);
    auto& m = start();
    advance(1s);
    // Without this the empty list at the end would also pass if nothing had ever been taken.
    ASSERT_FALSE(assertions.held().empty());
    bool done = false;
    // The reset reports its end through the callback, which may come only as the queue runs, so
    // done must stay in scope while the clock is advanced.
    m.resetRuntimeToVanilla("app-terminate", [&](bool) { done = true; });
    advance(5s);
    EXPECT_TRUE(done);
    EXPECT_TRUE(assertions.held().empty());
    // The lid monitor is checked separately, because it is no lock and would not show up in
    // held().
    EXPECT_FALSE(darkKeepAlive.isClamshellMonitorRunning());
}

}  // namespace
}  // namespace quillmar::testing
