// The lid monitor and the lock on lid open on the simulated session: what closing and opening
// the lid release, request and lock, and when the safety shield may come off.
#include <gtest/gtest.h>

#include "tests/Quillmar/Power/KeepAwake/KeepAwakeFixture.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using LidOpenMonitor = power::DarkKeepAlive::LidOpenMonitor;

// Fixture for the lid monitor, whose samples reach the main thread through the lid queue. Tests
// move the lid, let simulated time pass, then look at held assertions, shield, lock requests and
// log.
class LidMonitorTest : public KeepAwakeFixture {
protected:
    // Keep-awake with the virtual clamshell running and the lock on lid open, as the reconcile
    // leaves it.
    void startClamshellWithLock() {
        // The order matters: the lock on lid open is switched on before keep-awake starts, and
        // availability is refreshed once the virtual display has been started. settle() comes
        // last, so a test begins with the queued work done.
        settings.virtualDisplay = true;
        keepAwake.updateLidOpenLockMonitoring(true);
        keepAwake.start(1);
        virtualDisplays.startVirtualDisplay();
        keepAwake.refreshServiceAvailability();
        settle();
    }
};

// With a virtual display running, closing the lid drops the display assertions but keeps the one
// that holds the system awake, so work on the virtual display can go on.
TEST_F(LidMonitorTest, ClosingWithTheVirtualDisplayKeepsSystemAwakeAndRequestsNoDisplaySleep) {
    settings.virtualDisplay = true;
    settings.displayKeepAlive = true;
    keepAwake.start(0);
    virtualDisplays.startVirtualDisplay();
    keepAwake.preventDisplaySleep(true);
    settle();
    // Two must be held beforehand; otherwise the zero after closing could not show that both were
    // released.
    ASSERT_EQ(assertions.heldCount(Type::noDisplaySleep), 2u);

    setLid(true);
    settle();
    EXPECT_TRUE(keepAwake.isLidClosed());
    EXPECT_EQ(assertions.heldCount(Type::noDisplaySleep), 0u) << "both display assertions go";
    EXPECT_EQ(assertions.heldCount(Type::preventSystemSleep), 1u) << "the system stays awake";
    // Releasing the assertions already lets the built-in display sleep, so no pmset request is
    // made. The next test covers the case without a virtual display, where one is.
    EXPECT_EQ(pmsetCalls(), 0u);
    EXPECT_TRUE(logContains("Lid closed detected. display assertions released; virtual display preserved"));
    EXPECT_TRUE(logContains("Lid closed detected. virtualDisplayRunning=true"));
    EXPECT_EQ(console.count("🔒 Lid closed → Display assertions released so built-in display can sleep"), 1u);
}

// Two closings within a second give one pmset request. After a further 1100 ms, which is past the
// one-second limit, another closing raises the count to 2.
TEST_F(LidMonitorTest, ClosingWithoutAVirtualDisplayAsksTheDisplayToSleepAtMostOncePerSecond) {
    keepAwake.start(1);
    settle();
    setLid(true);
    setLid(false);
    setLid(true);  // closing again within the second
    settle();
    EXPECT_EQ(pmsetCalls(), 1u);
    EXPECT_TRUE(logContains("Lid closed detected. display assertions released; physical display sleep requested"));
    EXPECT_TRUE(logContains("Lid closed display sleep requested via pmset displaysleepnow ok=true"));

    setLid(false);
    advance(1100ms);
    setLid(true);
    EXPECT_EQ(pmsetCalls(), 2u);
    // The command has a time limit of its own, one second, so a pmset that hangs is not waited on
    // for longer.
    const auto request = processes.requests().back();
    EXPECT_EQ(request.timeout, 1000ms);
}

// With the lock on lid open switched off, no lock will follow that could lift the shield later, so
// the opening itself has to release it.
TEST_F(LidMonitorTest, OpeningWithoutTheLockReleasesTheShieldAndLocksNothing) {
    keepAwake.start(1);
    settle();
    setLid(true);
    // The test puts the shield up by hand, because closing the lid pre-arms none in this setup.
    ASSERT_TRUE(shield.showBuiltInDisplayShieldOnce("test"));
    setLid(false);
    settle();
    EXPECT_FALSE(shield.isShieldVisible());
    EXPECT_TRUE(logContains("SafetyLockShield: released reason=lid opened without safety lock"));
    EXPECT_EQ(screenLock.requestCount(), 0);
    EXPECT_TRUE(logContains("Lid opened detected. lockOnOpen=false"));
}

// Switching the shield off must not switch off the lock: opening still requests it once. The wait
// of 3000 ms is well past the 1.25 s release delay, so the missing release message shows that no
// release was scheduled.
TEST_F(LidMonitorTest, WithTheShieldSwitchedOffTheLockComesWithoutAShield) {
    defaults.setBoolean("safetyShieldEnabled", false);
    startClamshellWithLock();
    setLid(true);
    EXPECT_TRUE(logContains("Safety shield skipped: shield disabled; lock on open remains enabled"));
    setLid(false);
    advance(3000ms);
    EXPECT_EQ(windows.shows, 0);
    EXPECT_EQ(screenLock.lockCount(), 1);
    EXPECT_TRUE(logContains("System lock requested via SACLockScreenImmediate reason=lid opened without shield"));
    EXPECT_FALSE(logContains("post-lock transition guard release"));
}

// The full cycle: closing puts the shield over the built-in display, opening requests the lock at
// once, and the shield stays for another 1.25 s so the desktop is not seen before the lock screen
// is up.
TEST_F(LidMonitorTest, ACloseOpenCycleShowsTheShieldAndLiftsItOnlyAfterTheLock) {
    startClamshellWithLock();
    setLid(true);
    ASSERT_TRUE(shield.isShieldVisible()) << logText();
    // Read while the shield is up, so the opening message and the release message can both be
    // checked against this same shield.
    const auto generation = shield.currentShieldGeneration();
    EXPECT_TRUE(logContains("Lid closed safety shield pre-arm requested shown=true"));
    EXPECT_EQ(windows.covered.size(), 1u);
    EXPECT_TRUE(windows.covered.front().builtIn);

    setLid(false);
    EXPECT_EQ(screenLock.lockCount(), 1);
    EXPECT_TRUE(
        logContains("Lid opened; system lock will be requested now. safetyShieldEnabled=true shieldGeneration=" +
                    std::to_string(generation) + " releaseDelay=1.25"));
    EXPECT_TRUE(
        logContains("System lock requested via SACLockScreenImmediate reason=lid opened with pre-armed shield"));
    // 1000 ms is still inside the 1.25 s delay, and the 300 ms after it bring the total to 1300
    // ms, just past it.
    advance(1000ms);
    EXPECT_TRUE(shield.isShieldVisible()) << "the lock screen takes a moment to come up";
    advance(300ms);
    EXPECT_FALSE(shield.isShieldVisible());
    EXPECT_TRUE(logContains("SafetyLockShield: released reason=post-lock transition guard release 1.25s generation=" +
                            std::to_string(generation)));
}

// logind accepts a lock where no screen locker runs, and then nothing is locked: the shield
// stays over the desktop, and the user is told why, unless the session says it is locked.
TEST_F(LidMonitorTest, AnAcceptedLockThatLocksNothingLeavesTheShieldUp) {
    // The request is still accepted and counted, but the session reports no lock screen. That
    // separates this case from a refused lock.
    screenLock.setLockScreenShown(false);
    startClamshellWithLock();
    setLid(true);
    const auto generation = shield.currentShieldGeneration();
    setLid(false);
    EXPECT_EQ(screenLock.lockCount(), 1);
    // Thirty seconds is many times the release delay, so time alone does not lift the shield.
    advance(30000ms);
    EXPECT_TRUE(shield.isShieldVisible()) << "an unlocked desktop stays covered";
    EXPECT_FALSE(logContains("post-lock transition guard release"));
    EXPECT_TRUE(logContains(
        "Safety shield kept: the session did not report a lock screen (no screen locker answered) shieldGeneration=" +
        std::to_string(generation)));
    EXPECT_EQ(keepAwake.status.value().screenLockFailure,
              "the session did not report a lock screen (no screen locker answered)");
    // The user is warned once, however long the lock screen stays away.
    EXPECT_EQ(
        console.count("⚠️ Lid opened → The screen did not lock; the shield stays over the built-in display"), 1u);
}

// The check for a lock screen goes on after the normal delay has passed. At 4000 ms the shield is
// still up; once the session reports its lock screen, 300 ms are enough to lift it and the
// recorded failure is cleared.
TEST_F(LidMonitorTest, ALockScreenThatComesUpLateLiftsTheShieldThen) {
    screenLock.setLockScreenShown(false);
    startClamshellWithLock();
    setLid(true);
    setLid(false);
    advance(4000ms);
    EXPECT_TRUE(shield.isShieldVisible());
    screenLock.showLockScreen();
    advance(300ms);
    EXPECT_FALSE(shield.isShieldVisible());
    EXPECT_TRUE(logContains("System lock confirmed: the session reports its lock screen"));
    EXPECT_FALSE(keepAwake.status.value().screenLockFailure);
}

// When closing pre-armed nothing, opening has to put up a shield of its own before it locks, and
// that one comes off after the same 1.25 s.
TEST_F(LidMonitorTest, OpeningWithoutAPreArmedShieldShowsOneFirst) {
    keepAwake.updateLidOpenLockMonitoring(true);
    keepAwake.start(1);  // no virtual display: closing pre-arms nothing
    settle();
    setLid(true);
    EXPECT_TRUE(logContains("Safety lock skipped: virtual clamshell is not active"));
    EXPECT_FALSE(shield.isShieldVisible());
    // The lid is changed directly and time moves by one 250 ms sample, so the fallback shield and
    // the lock are seen right after the opening is noticed.
    lid.setClosed(false);
    advance(250ms);
    EXPECT_TRUE(logContains("Lid opened fallback shield shown=true"));
    EXPECT_EQ(screenLock.lockCount(), 1);
    advance(1300ms);
    EXPECT_FALSE(shield.isShieldVisible());
}

// A refused lock is retried up to lockAttempts times, and each attempt logs its failure. When the
// attempts run out the shield still stays, since lifting it would show an unlocked desktop.
TEST_F(LidMonitorTest, AFailedLockKeepsTheShieldUpAndIsAskedForAgain) {
    startClamshellWithLock();
    setLid(true);
    screenLock.setRefused("org.freedesktop.DBus.Error.NoReply: no answer");
    setLid(false);
    // Ten seconds leave room for the retries to end, so the request count also shows that they
    // stop at the limit.
    advance(10000ms);
    EXPECT_TRUE(shield.isShieldVisible()) << "an unlocked desktop stays covered";
    EXPECT_EQ(screenLock.requestCount(), power::DarkKeepAlive::lockAttempts);
    EXPECT_FALSE(logContains("post-lock transition guard release"));
    EXPECT_EQ(logCount("System lock failed: SACLockScreenImmediate not found reason=lid opened with pre-armed shield"),
              static_cast<std::size_t>(power::DarkKeepAlive::lockAttempts));
    EXPECT_TRUE(logContains("Safety shield kept: system lock failed"));
    EXPECT_TRUE(keepAwake.status.value().screenLockFailure);
    EXPECT_EQ(console.count("⚠️ Lid opened → Screen lock failed; the shield stays over the built-in display"),
              3u);
}

// Stopping keep-awake lifts a shield only if the desktop behind it is locked. The test stops
// twice: first after a refused lock, then after one that worked.
TEST_F(LidMonitorTest, StoppingKeepAwakeLeavesAShieldOverAnUnlockedDesktop) {
    startClamshellWithLock();
    setLid(true);
    screenLock.setRefused("busy");
    setLid(false);
    ASSERT_TRUE(shield.isShieldVisible());
    keepAwake.stop(LidOpenMonitor::release);
    settle();
    EXPECT_TRUE(shield.isShieldVisible());
    EXPECT_TRUE(logContains("Safety shield kept at stop: the desktop behind it is not locked"));
    EXPECT_FALSE(logContains("SafetyLockShield: released reason=DarkKeepAlive stop"));

    // The next try still comes, and a lock that works lifts it.
    screenLock.setRefused(std::nullopt);
    // 1250 ms bring the retry, which outlives the stop. The next 1300 ms pass the 1.25 s release
    // delay that runs from the successful lock.
    advance(1250ms);
    EXPECT_EQ(screenLock.lockCount(), 1);
    advance(1300ms);
    EXPECT_FALSE(shield.isShieldVisible());

    // A shield over a locked desktop goes with the stop, as before.
    ASSERT_TRUE(shield.showBuiltInDisplayShieldOnce("again"));
    keepAwake.stop(LidOpenMonitor::release);
    EXPECT_FALSE(shield.isShieldVisible());
}

// The first request is refused and the second accepted. The release delay counts from the accepted
// one, so the shield is still up right after it and gone 1300 ms later, with the failure cleared.
TEST_F(LidMonitorTest, ALockThatWorksOnASecondTryLiftsTheShieldAfterIt) {
    startClamshellWithLock();
    setLid(true);
    screenLock.setRefused("busy");
    setLid(false);
    screenLock.setRefused(std::nullopt);
    advance(1250ms);  // the second try
    EXPECT_EQ(screenLock.lockCount(), 1);
    EXPECT_TRUE(shield.isShieldVisible());
    advance(1300ms);
    EXPECT_FALSE(shield.isShieldVisible());
    EXPECT_FALSE(keepAwake.status.value().screenLockFailure);
}

// An unavailable lock differs from a refused one: it is known before the lid closes, so no shield
// is shown, because no lock could ever lift it. Opening still makes one request, which is not
// repeated.
TEST_F(LidMonitorTest, WhereNothingCanLockNoShieldIsPutUpThatCouldNeverComeOff) {
    screenLock.setUnavailable("no login session to lock");
    startClamshellWithLock();
    ASSERT_EQ(keepAwake.status.value().screenLockUnavailable, "no login session to lock");
    setLid(true);
    EXPECT_TRUE(logContains("Safety shield skipped: screen lock unavailable error=no login session to lock"));
    setLid(false);
    advance(3000ms);
    EXPECT_EQ(windows.shows, 0);
    EXPECT_TRUE(
        logContains("System lock failed: login.framework dlopen failed reason=lid opened with pre-armed shield "
                    "error=no login session to lock"));
    EXPECT_EQ(screenLock.requestCount(), 1) << "no point asking again";
}

// A pending release belongs to the generation it was scheduled for. Showing a shield again within
// the 1.25 s makes a newer generation, and the old release must leave that one alone.
TEST_F(LidMonitorTest, ANewShieldWithinTheDelayIsNotLiftedByTheOldRelease) {
    startClamshellWithLock();
    setLid(true);
    setLid(false);
    ASSERT_TRUE(shield.showBuiltInDisplayShieldOnce("newer"));
    const auto newer = shield.currentShieldGeneration();
    // Past the old release's 1.25 s, so it has had its chance to act.
    advance(1500ms);
    EXPECT_TRUE(shield.isShieldVisible());
    EXPECT_EQ(shield.currentShieldGeneration(), newer);
    // The old shield's lock check stops at the newer shield: nothing is lifted for it.
    EXPECT_FALSE(logContains("post-lock transition guard release"));
}

// Mode 0 holds a display assertion of its own, and displayKeepAlive adds a second one under
// another name. Closing releases whatever is held, and opening must bring back exactly the set
// that the setting calls for.
TEST_F(LidMonitorTest, ModeZeroDropsItsDisplayLockOnClosingAndTakesItBackOnOpening) {
    for (bool displayKeepAlive : {false, true}) {
        SCOPED_TRACE(displayKeepAlive);
        settings.displayKeepAlive = displayKeepAlive;
        keepAwake.start(0);
        settle();
        setLid(true);
        EXPECT_EQ(assertions.heldCount(Type::noDisplaySleep), 0u);
        setLid(false);
        settle();
        EXPECT_EQ(assertions.heldCount(Type::noDisplaySleep, "Quillmar Keep-Alive"), 1u);
        EXPECT_EQ(assertions.heldCount(Type::noDisplaySleep, "Quillmar Stay Awake"), displayKeepAlive ? 1u : 0u);
        // Stopping at the end of a pass keeps the first setting's assertions out of the counts of
        // the second.
        keepAwake.stop(LidOpenMonitor::release);
        settle();
    }
}

// The lock setting is enough to run the monitor while keep-awake is off. Closing then asks for
// display sleep through pmset, opening locks, and clearing the setting stops the monitor because
// nothing else needs it.
TEST_F(LidMonitorTest, TheLockAloneRunsTheMonitorWithoutKeepAwake) {
    keepAwake.updateLidOpenLockMonitoring(true);
    settle();
    ASSERT_TRUE(keepAwake.isClamshellMonitorRunning());
    setLid(true);
    EXPECT_TRUE(assertions.journal().empty()) << "nothing to release";
    EXPECT_EQ(pmsetCalls(), 1u);
    setLid(false);
    EXPECT_EQ(screenLock.lockCount(), 1);

    keepAwake.updateLidOpenLockMonitoring(false);
    EXPECT_FALSE(keepAwake.isClamshellMonitorRunning());
    EXPECT_TRUE(logContains("Clamshell monitor stopped"));
}

// The lid opens while it cannot be read, and a failed read counts as no news rather than as open
// or closed. The change is noticed at the first 250 ms sample after reading works again.
TEST_F(LidMonitorTest, AnUnreadableLidChangesNothing) {
    keepAwake.start(1);
    settle();
    setLid(true);
    lid.setReadable(false);
    lid.setClosed(false);
    advance(1000ms);
    EXPECT_TRUE(keepAwake.isLidClosed()) << "the last known state stands";
    EXPECT_TRUE(keepAwake.readClamshellClosed());
    lid.setReadable(true);
    advance(250ms);
    EXPECT_FALSE(keepAwake.isLidClosed());
}

// Covers a closing that was sampled before the stop but arrives after it. Acting on it would mark
// the lid closed and put the display to sleep although keep-awake has ended.
TEST_F(LidMonitorTest, ASampleOfAStoppedMonitorIsDropped) {
    keepAwake.start(1);
    settle();
    lid.setClosed(true);
    // Time is moved on the clock and the lid queue is run by itself, which leaves the result
    // waiting for the main thread when stop() is called.
    clock.advance(250ms);
    lidQueue.runUntilIdle();  // the sample is read and on its way to the main thread
    keepAwake.stop(LidOpenMonitor::release);
    settle();
    EXPECT_FALSE(keepAwake.isLidClosed());
    EXPECT_EQ(pmsetCalls(), 0u);
}

// readClamshellClosed() answers at once with the last known state and queues a read for later
// callers. So the first call says open although the lid is closed, and the second call, made while
// that read is pending, adds no other.
TEST_F(LidMonitorTest, ReadingTheLidNeverWaitsOnTheSession) {
    lid.setClosed(true);
    EXPECT_FALSE(keepAwake.readClamshellClosed()) << "nothing read yet: the last known state";
    EXPECT_EQ(lid.readCount(), 0) << "the read runs on the lid queue";
    keepAwake.readClamshellClosed();
    settle();
    EXPECT_EQ(lid.readCount(), 1) << "one read on its way at a time";
    EXPECT_TRUE(keepAwake.readClamshellClosed());
}

// The monitor runs for the lock alone here, so the message has isActive=false, and mode=1 appears
// without start() having been called.
TEST_F(LidMonitorTest, TheMonitorLogsItsStartWithTheSettingsItRunsWith) {
    keepAwake.updateLidOpenLockMonitoring(true);
    settle();
    EXPECT_TRUE(logContains("DarkKeepAlive: Clamshell monitor started. isActive=false mode=1 lockOnOpen=true"));
}

}  // namespace
}  // namespace quillmar::testing
