// The debug lease (taking it, waiting out a dead holder's, keeping it) and the watch for
// production copies, on a hand-run main queue and clock.
#include <gtest/gtest.h>

#include <signal.h>

#include <vector>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/Shell/DebugRuntimeAcquisition.h"
#include "Quillmar/Shell/DebugRuntimeHeartbeat.h"
#include "Quillmar/Shell/ProductionLaunchWatcher.h"
#include "Quillmar/Shell/RuntimeConflictReporter.h"
#include "platform/core/ManualQueue.h"
#include "tests/Quillmar/Shell/ShellFakes.h"
#include "tests/support/FakeUserNotificationCenter.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using shell::DebugRuntimeAcquisition;

// Builds the daemon's "lease is taken" refusal. With no argument the owner_pid key is missing
// altogether, while busy(Json(nullptr)) sends the key holding null; the refusal cases below use
// both forms.
Json busy(std::optional<Json> owner) {
    Json reply = {{"status", "error"}, {"code", "ERR_DEBUG_RUNTIME_BUSY"}};
    if (owner) reply["owner_pid"] = *owner;
    return reply;
}

// Members are declared in dependency order: the queue takes the clock, the daemon takes the queue,
// and the acquisition takes all of them. C++ builds them in that order and destroys them in
// reverse, so a new member has to stand after whatever it uses.
class DebugAcquisitionTest : public ::testing::Test {
protected:
    // Runs one acquisition to its end; the elapsed time is the clock's.
    std::optional<bool> acquire() {
        // Empty means the completion has not run, which differs from false, a refusal. A test
        // comparing with true or false therefore also fails when the acquisition never ends.
        std::optional<bool> result;
        const auto before = clock.uptime();
        acquisition.acquireDebugRuntimeWithStaleLeaseRecovery([&](bool acquired) { result = acquired; });
        // A thousand steps of 50ms allow 50 seconds of clock time, well past the 16 seconds tested
        // below, so an acquisition that never completes stops the loop instead of hanging the
        // test. The step size is also the precision of the measured time.
        for (int step = 0; step < 1000 && !result; ++step) main.advance(50ms);
        elapsed = clock.uptime() - before;
        return result;
    }

    platform::ManualClock clock;
    platform::ManualQueue main{"main", clock};
    FakeRuntimeDaemon daemon{main};
    controlcore::CapturedConsole console;
    // Process 777 is the one holder counted as alive. Any other number in a reply, such as 4321,
    // stands for a holder that has died.
    std::set<pid_t> running{777};
    DebugRuntimeAcquisition acquisition{{.mainQueue = main,
                                         .daemon = daemon,
                                         .isRunning = [this](pid_t pid) { return running.contains(pid); },
                                         .console = console.console()}};
    std::chrono::nanoseconds elapsed{};
};

TEST_F(DebugAcquisitionTest, GrantedAtOnce) {
    // The daemon is left at its default answer, a grant, so a single request has to be enough.
    EXPECT_EQ(acquire(), true);
    EXPECT_EQ(daemon.acquireAttempts, 1);
}

// A refusal is waited out only if it is worth asking again. For a busy lease that takes a named
// holder that is no longer running; a living, missing or null holder ends the acquisition after
// one request.
TEST_F(DebugAcquisitionTest, RefusalsThatAreNotWaitedFor) {
    struct Case {
        std::string name;
        std::optional<Json> reply;
        std::string logLine;
    };
    // The unauthorized case names process 9, which is not running, to show that a dead owner alone
    // does not cause a wait: the code must be the busy one too.
    const std::vector<Case> cases = {
        {"holder still runs", busy(777), "Quillmar Debug runtime acquisition denied: ERR_DEBUG_RUNTIME_BUSY"},
        {"holder not named", busy(std::nullopt), "Quillmar Debug runtime acquisition denied: ERR_DEBUG_RUNTIME_BUSY"},
        {"holder named as null", busy(Json(nullptr)),
         "Quillmar Debug runtime acquisition denied: ERR_DEBUG_RUNTIME_BUSY"},
        {"another refusal", Json{{"status", "error"}, {"code", "ERR_DEBUG_CALLER_UNAUTHORIZED"}, {"owner_pid", 9}},
         "Quillmar Debug runtime acquisition denied: ERR_DEBUG_CALLER_UNAUTHORIZED"},
        {"refusal without code", Json{{"status", "error"}}, "Quillmar Debug runtime acquisition denied: unknown"},
        {"no answer", std::nullopt, "Quillmar Debug runtime acquisition failed: no daemon response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        daemon.acquireAttempts = 0;
        // The reply refers to the current case, which stays alive because acquire() finishes
        // within the same pass of the loop.
        daemon.acquire = [&](int) { return c.reply; };
        EXPECT_EQ(acquire(), false);
        EXPECT_EQ(daemon.acquireAttempts, 1);
        // Time moves in 50ms steps, so this bound allows one step for the queued answer and no
        // retry wait.
        EXPECT_LT(elapsed, 100ms);
        EXPECT_TRUE(console.contains(c.logLine));
    }
}

TEST_F(DebugAcquisitionTest, DeadHoldersLeaseIsWaitedOutUntilGranted) {
    // The fake raises its counter before asking this function, so attempts count from 1: three
    // refusals, then a grant on the fourth.
    daemon.acquire = [](int attempt) {
        return attempt < 4 ? std::optional<Json>(busy(4321)) : std::optional<Json>(Json{{"status", "ok"}});
    };
    EXPECT_EQ(acquire(), true);
    EXPECT_EQ(daemon.acquireAttempts, 4);
    // Four attempts have three waits between them. Waits of a quarter second give 3 x 250ms =
    // 750ms, and the upper bound leaves less than one further wait for the 50ms steps.
    EXPECT_GE(elapsed, 750ms);
    EXPECT_LT(elapsed, 1s);
}

TEST_F(DebugAcquisitionTest, DeadHoldersLeaseIsGivenUpOnAfterSixteenSeconds) {
    daemon.acquire = [](int) { return std::optional<Json>(busy(4321)); };
    EXPECT_EQ(acquire(), false);
    // The upper bound leaves half a second for the last wait and the rounding to 50ms steps.
    EXPECT_GE(elapsed, 16s);
    EXPECT_LT(elapsed, 16s + 500ms);
    // At a quarter second per wait, 16 seconds hold 64 waits and so 65 attempts; one more or less
    // is allowed for where the limit falls.
    EXPECT_GE(daemon.acquireAttempts, 64);
    EXPECT_LE(daemon.acquireAttempts, 66);
}

// The daemon's reply deadline passed while it returned the hardware to defaults (or before it
// began): the hand-over is asked for again, and its lease taken once granted; not for ever.
TEST_F(DebugAcquisitionTest, AHandOverPastTheDaemonsReplyDeadlineIsAskedForAgain) {
    // These refusals name no owner, yet they are retried, unlike a busy lease without an owner.
    // The choice rests on the code alone here.
    for (const std::string code : {"ERR_HARDWARE_TIMEOUT", "ERR_HARDWARE_BUSY"}) {
        SCOPED_TRACE(code);
        const Json late = {{"status", "error"}, {"code", code}};
        daemon.acquireAttempts = 0;
        daemon.acquire = [&](int attempt) {
            // The grant says "acquired": false and still has to count as success: the status
            // decides, not that field.
            return attempt < 3 ? std::optional<Json>(late)
                               : std::optional<Json>(Json{{"status", "ok"}, {"acquired", false}});
        };
        EXPECT_EQ(acquire(), true);
        EXPECT_EQ(daemon.acquireAttempts, 3);
        // The line contains the code, so the second pass cannot be satisfied by what the first one
        // logged.
        EXPECT_TRUE(console.contains("Quillmar Debug runtime acquisition denied: " + code));

        daemon.acquireAttempts = 0;
        // The same late answer for ever must end at the same limit as a dead holder's lease.
        daemon.acquire = [&](int) { return std::optional<Json>(late); };
        EXPECT_EQ(acquire(), false);
        EXPECT_GE(elapsed, 16s);
        EXPECT_LT(elapsed, 16s + 500ms);
    }
}

// A number is accepted only if it is whole, positive and fits pid_t. 1234.0 passes because its
// value is whole; 12.5 and the string "1234" do not. Zero and negative numbers address process
// groups in POSIX calls, not one process. 4294967297 is 2^32 + 1 and would become process 1 if cut
// to 32 bits, so the range has to be checked before the conversion.
TEST(DebugAcquisitionOwner, OwnerPIDIsAWholeProcessNumber) {
    const std::vector<std::pair<Json, std::optional<pid_t>>> cases = {
        {Json{{"owner_pid", 1234}}, 1234},
        {Json{{"owner_pid", 1234.0}}, 1234},
        {Json{{"owner_pid", 12.5}}, std::nullopt},
        {Json{{"owner_pid", "1234"}}, std::nullopt},
        {Json{{"owner_pid", -5}}, std::nullopt},
        {Json{{"owner_pid", 0}}, std::nullopt},
        {Json{{"owner_pid", 4'294'967'297LL}}, std::nullopt},
        {Json::object(), std::nullopt},
    };
    for (const auto& [reply, expected] : cases) {
        EXPECT_EQ(DebugRuntimeAcquisition::ownerPID(reply), expected) << reply.dump();
    }
}

// The two hooks only count. Terminating ends nothing here, so a test can let the clock run on and
// see what the heartbeat does afterwards.
class DebugHeartbeatTest : public ::testing::Test {
protected:
    platform::ManualClock clock;
    platform::ManualQueue main{"main", clock};
    FakeRuntimeDaemon daemon{main};
    int keepAwakeStops = 0;
    int terminations = 0;
    shell::DebugRuntimeHeartbeat heartbeat{{.mainQueue = main,
                                            .daemon = daemon,
                                            .stopKeepAwakeRuntime = [this] { ++keepAwakeStops; },
                                            .terminate = [this] { ++terminations; }}};
};

// Starting sends no beat itself. Beats fall at 5, 10 and 15 seconds: none by 4.9, one at 5.0,
// three after ten more.
TEST_F(DebugHeartbeatTest, FirstBeatFiveSecondsAfterTheStartThenEveryFive) {
    heartbeat.start();
    main.advance(4900ms);
    EXPECT_EQ(daemon.heartbeats, 0);
    main.advance(100ms);
    EXPECT_EQ(daemon.heartbeats, 1);
    main.advance(10s);
    EXPECT_EQ(daemon.heartbeats, 3);
}

TEST_F(DebugHeartbeatTest, SixthFailureInARowQuitsAndTheFirstStopsKeepAwake) {
    daemon.heartbeatRenews = false;
    heartbeat.start();
    // Beats at 5, 10, 15, 20 and 25 seconds all fail, which is one short of the limit.
    main.advance(25s);
    EXPECT_EQ(heartbeat.failureCount(), 5);
    EXPECT_EQ(keepAwakeStops, 1) << "stopped once, at the first failure";
    EXPECT_EQ(terminations, 0);
    main.advance(5s);
    EXPECT_EQ(terminations, 1);
    // Giving up stops keep-awake a second time, just as the first failure did; failures two to
    // five leave it alone.
    EXPECT_EQ(keepAwakeStops, 2);
    main.advance(30s);
    EXPECT_EQ(daemon.heartbeats, 6) << "no beat after it gave up";
}

TEST_F(DebugHeartbeatTest, OneSuccessStartsTheCountAfresh) {
    daemon.heartbeatRenews = false;
    heartbeat.start();
    main.advance(20s);
    EXPECT_EQ(heartbeat.failureCount(), 4);
    daemon.heartbeatRenews = true;
    main.advance(5s);
    EXPECT_EQ(heartbeat.failureCount(), 0);
    daemon.heartbeatRenews = false;
    // Five more failures after the success stay below six. Without the reset the count would have
    // gone from 4 to 9 and the app would have quit.
    main.advance(25s);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(keepAwakeStops, 2) << "each new run of failures stops keep-awake again";
}

TEST_F(DebugHeartbeatTest, AnswersArrivingAfterStopAreNotCounted) {
    daemon.heartbeatRenews = false;
    heartbeat.start();
    main.advance(5s);
    EXPECT_EQ(heartbeat.failureCount(), 1);
    heartbeat.stop();
    // Sixty seconds would hold twelve beats, twice what is needed to quit, so a timer that
    // survived stop() would show up here.
    main.advance(60s);
    EXPECT_EQ(terminations, 0);
    EXPECT_FALSE(heartbeat.isRunning());
}

// A process list the test edits.
class FakeProductionCopies final : public shell::ProductionLaunchWatcher::Processes {
public:
    std::vector<Copy> productionCopies() override { return copies; }
    // Every signal is recorded, even one the copy ignores. SIGTERM removes the copy from the list
    // unless its pid is in ignoresTerm; SIGKILL always removes it, so the next scan sees the
    // result.
    bool signal(const Copy& copy, int number) override {
        signals.emplace_back(copy.pid, number);
        if (number == SIGKILL || ignoresTerm.count(copy.pid) == 0) std::erase(copies, copy);
        return true;
    }
    bool isRunning(const Copy& copy) override { return std::find(copies.begin(), copies.end(), copy) != copies.end(); }

    std::vector<Copy> copies;
    std::set<pid_t> ignoresTerm;
    std::vector<std::pair<pid_t, int>> signals;
};

// The scan queue and the main queue share one clock, which lets a test run the watcher's two sides
// in a fixed order without threads.
class ProductionLaunchWatcherTest : public ::testing::Test {
protected:
    platform::ManualClock clock;
    platform::ManualQueue main{"main", clock};
    platform::ManualQueue scan{"scan", clock};
    FakeProductionCopies processes;
    FakeUserNotificationCenter notifications;
    controlcore::CapturedConsole console;
    shell::RuntimeConflictReporter conflicts{notifications, main, console.console()};
    shell::ProductionLaunchWatcher watcher{
        {.mainQueue = main, .scanQueue = scan, .processes = processes, .conflicts = conflicts}};

    void advance(std::chrono::nanoseconds by) {
        // Only the scan queue is advanced, because it moves the clock that both share; the main
        // queue is then drained, so work handed over by a scan runs before the next step.
        for (auto step = 0ns; step < by; step += 100ms) {
            scan.advance(100ms);
            main.runUntilIdle();
        }
    }
};

TEST_F(ProductionLaunchWatcherTest, CopiesFromBeforeTheWatchAreLeftAlone) {
    processes.copies = {{.pid = 100, .startTime = 1}};
    watcher.start();
    // The first scan has to see process 100 before time moves on, since it is this scan that marks
    // the copy as already there.
    scan.runUntilIdle();
    main.runUntilIdle();
    advance(3s);
    EXPECT_TRUE(processes.signals.empty());
}

TEST_F(ProductionLaunchWatcherTest, ALaunchIsEndedAndTheUserTold) {
    watcher.start();
    // The list is still empty during this time, so both copies added next count as new launches.
    advance(1500ms);
    processes.copies = {{.pid = 200, .startTime = 5}, {.pid = 201, .startTime = 6}};
    processes.ignoresTerm = {201};
    advance(1s);
    EXPECT_EQ(processes.signals, (std::vector<std::pair<pid_t, int>>{{200, SIGTERM}, {201, SIGTERM}}));
    advance(1500ms);
    // Process 200 left the list on SIGTERM. Process 201 stayed, so it alone gets the third signal.
    EXPECT_EQ(processes.signals.back(), (std::pair<pid_t, int>{201, SIGKILL}));
    EXPECT_EQ(processes.signals.size(), 3u) << "a copy that quit when asked is not killed";
    // Two copies and three signals give two notifications: the later SIGKILL brings no further
    // one.
    ASSERT_EQ(notifications.count(), 2u);
    EXPECT_EQ(notifications.requests().front().title, "정식 Quillmar 실행을 차단했습니다.");
    EXPECT_EQ(notifications.requests().front().body,
              "Quillmar Debug가 독점 실행 중입니다. Debug를 종료하면 정식 앱을 다시 실행할 수 있습니다.");
}

TEST_F(ProductionLaunchWatcherTest, NothingHappensOnceStopped) {
    watcher.start();
    advance(1500ms);
    watcher.stop();
    processes.copies = {{.pid = 300, .startTime = 9}};
    // Three seconds is longer than the one second within which the test above sees a launch
    // signalled.
    advance(3s);
    EXPECT_TRUE(processes.signals.empty());
}

}  // namespace
}  // namespace quillmar::testing
