// The keep-awake controller on the simulated session: which locks each mode takes and gives
// back, that it reports active only while they are really held, and how a failed lock is
// reported and taken again.
#include <gtest/gtest.h>

#include "tests/Quillmar/KeepAwake/KeepAwakeFixture.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using LidOpenMonitor = power::DarkKeepAlive::LidOpenMonitor;

class DarkKeepAliveTest : public KeepAwakeFixture {};

// Both cases run on the same controller, so the second pass also proves the first: a lock left
// behind by stop() would raise the size counted after the next start.
TEST_F(DarkKeepAliveTest, EachModeHoldsItsOwnLocksUntilStopped) {
    struct Case {
        std::int64_t mode;
        std::vector<Type> held;
    };
    // The modes share preventSystemSleep and differ only in the second lock, so counting two locks
    // would not tell them apart; the types have to be compared as well.
    const Case cases[] = {
        {1, {Type::preventSystemSleep, Type::preventUserIdleSystemSleep}},
        {0, {Type::preventSystemSleep, Type::noDisplaySleep}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        keepAwake.start(c.mode);
        EXPECT_FALSE(keepAwake.isActive()) << "nothing is held before the session answered";
        settle();
        // The total and the per-type counts work together: two locks held, one of each listed
        // type, leaves no room for a third or for a duplicate.
        ASSERT_EQ(assertions.held().size(), c.held.size());
        for (Type type : c.held) EXPECT_EQ(assertions.heldCount(type, "Quillmar Keep-Alive"), 1u);
        EXPECT_TRUE(keepAwake.isActive());
        EXPECT_TRUE(keepAwake.status.value().keepingAwake);

        keepAwake.stop(LidOpenMonitor::release);
        settle();
        EXPECT_TRUE(assertions.held().empty());
        EXPECT_FALSE(keepAwake.isActive());
        EXPECT_FALSE(keepAwake.status.value().keepingAwake);
    }
}

TEST_F(DarkKeepAliveTest, StartingTheRunningModeAgainTakesNothingNew) {
    keepAwake.start(1);
    // At this point no lock is held yet, so the controller has to recognise the running mode from
    // what was asked for, not from what it holds.
    keepAwake.start(1);  // before the first answers came
    settle();
    keepAwake.start(1);
    settle();
    EXPECT_EQ(assertions.held().size(), 2u);
    // held() would look the same after a release followed by a new create, so the journal is what
    // shows that the repeated starts left the locks alone.
    EXPECT_EQ(assertions.journal().size(), 2u) << "two creates, nothing else";
    EXPECT_EQ(console.count("시스템 수면 차단: ✅"), 1u) << "one summary, for the one start";
}

TEST_F(DarkKeepAliveTest, SwitchingModesReleasesEverythingBeforeTakingTheNewLocks) {
    // The setup leaves three locks to give back, the two of mode 1 and the one for the display,
    // besides a shield and a virtual display that must go as well.
    settings.virtualDisplay = true;
    keepAwake.start(1);
    virtualDisplays.startVirtualDisplay();
    keepAwake.preventDisplaySleep(true);
    settle();
    ASSERT_TRUE(shield.showBuiltInDisplayShieldOnce("test"));
    // The journal keeps its entries from the beginning of the test, so its length is noted here
    // and only what the switch adds is examined.
    const auto before = assertions.journal().size();

    keepAwake.start(0);
    settle();
    const auto journal = assertions.journal();
    const std::vector<std::string> switched(journal.begin() + static_cast<long>(before), journal.end());
    ASSERT_EQ(switched.size(), 5u);
    // rfind with position 0 can match only at the start of the string, which makes it a prefix
    // test. The order among the three releases is left open; what counts is that they all precede
    // the creates.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(switched[i].rfind("release ", 0), 0u) << switched[i];
    EXPECT_EQ(switched[3].rfind("create PreventSystemSleep Quillmar Keep-Alive", 0), 0u) << switched[3];
    EXPECT_EQ(switched[4].rfind("create NoDisplaySleepAssertion Quillmar Keep-Alive", 0), 0u) << switched[4];
    EXPECT_FALSE(shield.isShieldVisible());
    EXPECT_FALSE(virtualDisplays.hasDisplay());
    // The reason shows that a switch takes the shield down by way of the stop, not by a path of
    // its own.
    EXPECT_TRUE(logContains("SafetyLockShield: released reason=DarkKeepAlive stop"));
    EXPECT_TRUE(keepAwake.isActive());
}

TEST_F(DarkKeepAliveTest, StopReleasesTheDisplayKeepAwakeTooAndIsQuietWhenNothingRuns) {
    // With nothing started, stop() must not reach the session at all; the journal would show a
    // needless release even though held() stays empty.
    keepAwake.stop(LidOpenMonitor::release);
    settle();
    EXPECT_TRUE(assertions.journal().empty());
    EXPECT_EQ(console.count("DarkKeepAlive stopped"), 0u);

    keepAwake.start(1);
    keepAwake.preventDisplaySleep(true);
    settle();
    ASSERT_EQ(assertions.heldCount(Type::noDisplaySleep, "Quillmar Stay Awake"), 1u);
    keepAwake.stop(LidOpenMonitor::release);
    settle();
    EXPECT_TRUE(assertions.held().empty());
    EXPECT_EQ(console.count("🛑 DarkKeepAlive stopped (mode 1)"), 1u);
    keepAwake.stop(LidOpenMonitor::release);
    settle();
    // The shorter text is counted on purpose: it would also match a second line that named another
    // mode.
    EXPECT_EQ(console.count("🛑 DarkKeepAlive stopped"), 1u) << "a second stop has nothing to say";
}

TEST_F(DarkKeepAliveTest, StopKeepsTheLidMonitorOnlyForTheLockOnLidOpen) {
    struct Case {
        bool lockOnOpen;
        LidOpenMonitor monitor;
        bool keepsRunning;
    };
    // Preserving needs both the caller's wish and the lock on lid open. The last case shows that
    // release wins even when that lock is on.
    const Case cases[] = {
        {true, LidOpenMonitor::preserve, true},
        {false, LidOpenMonitor::preserve, false},
        {true, LidOpenMonitor::release, false},
    };
    for (const auto& c : cases) {
        keepAwake.updateLidOpenLockMonitoring(c.lockOnOpen);
        keepAwake.start(1);
        settle();
        // This holds in the second case too, where the lock on lid open is off: a started mode
        // runs the monitor for its own needs.
        ASSERT_TRUE(keepAwake.isClamshellMonitorRunning());
        keepAwake.stop(c.monitor);
        settle();
        EXPECT_EQ(keepAwake.isClamshellMonitorRunning(), c.keepsRunning) << c.lockOnOpen;
        EXPECT_TRUE(assertions.held().empty());
        // Clears the setting, so that a monitor preserved by one case is not carried along as the
        // starting point of the next.
        keepAwake.updateLidOpenLockMonitoring(false);
    }
}

TEST_F(DarkKeepAliveTest, DisplayKeepAwakeIsHeldOnceAndPrintsItsLines) {
    keepAwake.preventDisplaySleep(true);
    // The repeat before settling meets a request still on its way, the one after it a lock already
    // held. Both must end with one lock and one printed line.
    keepAwake.preventDisplaySleep(true);
    settle();
    keepAwake.preventDisplaySleep(true);
    settle();
    EXPECT_EQ(assertions.heldCount(Type::noDisplaySleep, "Quillmar Stay Awake"), 1u);
    EXPECT_TRUE(keepAwake.isDisplayKeepAwakeHeld());
    EXPECT_EQ(console.count("💡 Stay Awake ON: Display sleep prevented"), 1u);

    keepAwake.preventDisplaySleep(false);
    keepAwake.preventDisplaySleep(false);
    settle();
    EXPECT_TRUE(assertions.held().empty());
    EXPECT_EQ(console.count("💡 Stay Awake OFF: Display sleep allowed"), 1u);
}

TEST_F(DarkKeepAliveTest, ReleasedWhileOnItsWayTheLockIsGivenBackWhenItArrives) {
    keepAwake.start(0);
    keepAwake.preventDisplaySleep(true);
    // Three requests are open here, two for mode 0 and one for the display. A lock that arrives
    // after nobody wants it has to be released on arrival, or it would stay held with no owner to
    // give it back.
    keepAwake.stop(LidOpenMonitor::release);  // the session has not answered yet
    settle();
    EXPECT_TRUE(assertions.held().empty());
    EXPECT_FALSE(keepAwake.isActive());
}

TEST_F(DarkKeepAliveTest, ARefusedLockIsReportedOnceAndTakenAgainByTheNextStart) {
    // Only one of the two locks of mode 1 is refused, which gives the half-held state: started,
    // but not active.
    assertions.setRefused(Type::preventUserIdleSystemSleep, "Access denied");
    keepAwake.start(1);
    settle();
    EXPECT_FALSE(keepAwake.isActive()) << "one lock of the mode is missing";
    EXPECT_TRUE(keepAwake.isStarted());
    EXPECT_EQ(console.count("   → 유휴 수면 차단:  ❌"), 1u);
    ASSERT_TRUE(keepAwake.status.value().keepAwakeFailure);
    EXPECT_NE(keepAwake.status.value().keepAwakeFailure->find("Access denied"), std::string::npos);

    // The reconcile calls again each second; the failure is told once.
    for (int i = 0; i < 3; ++i) {
        keepAwake.start(1);
        settle();
    }
    // Four starts have met the refusal by now, the first one and the three of the loop, yet the
    // log has a single line.
    EXPECT_EQ(logCount("Assertion failed: type=PreventUserIdleSystemSleep status=refused error=Access denied"), 1u);
    EXPECT_EQ(assertions.heldCount(Type::preventSystemSleep), 1u) << "the held one is not taken twice";

    // There is no stop() in between: starting the mode that already runs is what retries the
    // missing lock, and its success also clears the reported failure.
    assertions.setRefused(Type::preventUserIdleSystemSleep, std::nullopt);
    keepAwake.start(1);
    settle();
    EXPECT_TRUE(keepAwake.isActive());
    EXPECT_FALSE(keepAwake.status.value().keepAwakeFailure);
    EXPECT_TRUE(logContains("Assertion taken again: type=PreventUserIdleSystemSleep"));
}

TEST_F(DarkKeepAliveTest, WithoutThePowerServiceKeepAwakeSaysUnavailableAndIsNotActive) {
    assertions.setUnavailable("systemd-logind is not running on the system bus");
    // The refresh alone brings the reason into the status, before any mode has been started.
    keepAwake.refreshServiceAvailability();
    settle();
    EXPECT_EQ(keepAwake.status.value().keepAwakeUnavailable, "systemd-logind is not running on the system bus");

    keepAwake.start(1);
    settle();
    EXPECT_FALSE(keepAwake.isActive());
    EXPECT_TRUE(assertions.held().empty());
    EXPECT_EQ(console.count("시스템 수면 차단: ❌"), 1u);

    assertions.setUnavailable(std::nullopt);
    // No refresh is called this time; a start that gets its locks is enough to clear the
    // unavailable reason.
    keepAwake.start(1);
    settle();
    EXPECT_TRUE(keepAwake.isActive());
    EXPECT_FALSE(keepAwake.status.value().keepAwakeUnavailable);
}

TEST_F(DarkKeepAliveTest, OutsideToolsAreRunWithTheirTimeOutAndTheirFailuresLogged) {
    struct Case {
        platform::ProcessResult result;
        bool logFailure;
        bool expected;
        std::string logLine;
    };
    // The exit status is 0 but a signal ended the tool, so it must count as failed. The log gives
    // 128 plus the signal number, here 128 + 9 = 137.
    auto signalled = RecordingProcessRunner::exited("", 0);
    signalled.terminationSignal = 9;
    // A tool that cannot be launched is logged even with logFailure off, while an ordinary exit
    // with status 3 is then silent. Error output is trimmed, and text that is not valid UTF-8 is
    // left out: the newline straight after "error=" pins that nothing follows.
    const Case cases[] = {
        {RecordingProcessRunner::exited(""), true, true, ""},
        {RecordingProcessRunner::notLaunched(), false, false, "Command failed to start: /usr/bin/tool "},
        {RecordingProcessRunner::timedOut(), true, false, "Command timed out: /usr/bin/tool"},
        {RecordingProcessRunner::exited("", 3, "  no display\n"), true, false,
         "Command failed: /usr/bin/tool status=3 error=no display"},
        {RecordingProcessRunner::exited("", 3, "bad \xff bytes"), true, false,
         "Command failed: /usr/bin/tool status=3 error=\n"},
        {RecordingProcessRunner::exited("", 3, "quiet"), false, false, ""},
        {signalled, true, false, "Command failed: /usr/bin/tool status=137"},
    };
    for (const auto& c : cases) {
        // Each case starts without a log file, and logText() reads a missing file as empty, so
        // lines of earlier cases cannot satisfy or spoil the check.
        std::filesystem::remove(log.file());
        // The handler refers to the loop's current case, so it must not be used once the loop has
        // ended.
        processes.setHandler([&](const platform::ProcessRequest&) { return c.result; });
        EXPECT_EQ(keepAwake.runProcess("/usr/bin/tool", {"a"}, 1s, c.logFailure), c.expected);
        // An empty expectation means that nothing at all may be logged, not that the check is
        // skipped.
        if (c.logLine.empty()) {
            EXPECT_EQ(logText(), "");
        } else {
            EXPECT_TRUE(logContains("DarkKeepAlive: " + c.logLine)) << logText();
        }
    }
    const auto last = processes.requests().back();
    EXPECT_EQ(last.timeout, 1000ms);
    EXPECT_EQ(last.arguments, std::vector<std::string>{"a"});
}

// The lock features' permission is whether the session can be locked: asked of the session once,
// then answered from what the availability refresh keeps current; no tool ever runs for it.
TEST_F(DarkKeepAliveTest, AutomationProbeAsksTheSessionsLockOnceAndRunsNoTool) {
    // The optional tells "not answered yet" from "answered no"; the first check below is for the
    // missing answer.
    std::optional<bool> granted;
    keepAwake.checkSystemEventsAutomationPermission([&](bool ok) { granted = ok; });
    EXPECT_FALSE(granted) << "the answer waits for the main queue";
    settle();
    EXPECT_EQ(granted, true);

    // The service goes away without a refresh, so the controller keeps giving the answer it knows,
    // even though it is out of date by now.
    screenLock.setUnavailable("no session lock service");
    for (int i = 0; i < 3; ++i) {
        granted.reset();
        keepAwake.checkSystemEventsAutomationPermission([&](bool ok) { granted = ok; });
        settle();
        EXPECT_EQ(granted, true) << "answered from what is known, without asking again";
    }
    keepAwake.refreshServiceAvailability();
    settle();
    // granted still holds true from the last round, so the false expected below can only come from
    // a new answer.
    keepAwake.checkSystemEventsAutomationPermission([&](bool ok) { granted = ok; });
    settle();
    EXPECT_EQ(granted, false) << "the refresh keeps the answer current";
    EXPECT_TRUE(processes.requests().empty()) << "no tool runs for the probe";
    EXPECT_EQ(logText(), "") << "the probe writes nothing to the log";
}

}  // namespace
}  // namespace quillmar::testing
