// The app's start and end against fakes on a hand-run main queue: who may run, in which order
// an admitted copy starts, and how every way out hands the hardware back first.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Quillmar/Base/Published.h"
#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/Shell/AppDelegate.h"
#include "Quillmar/Shell/InstanceLock.h"
#include "Quillmar/Shell/ProductionRuntimeAdmission.h"
#include "Quillmar/Shell/RuntimeConflictReporter.h"
#include "platform/core/ManualQueue.h"
#include "tests/Quillmar/Shell/ShellFakes.h"
#include "tests/support/FakeUserNotificationCenter.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using shell::AppDelegate;
using shell::ApplicationShell;
using shell::QuillmarAppChannel;
using Request = AppDelegate::TerminationRequest;
using Phase = AppDelegate::Phase;

// The fakes share one hand-run queue, so after a call the test decides when answers arrive:
// runUntilIdle delivers what is due, advance also moves the clock. The delegate's callbacks
// capture the fixture, so a delegate must not outlive it; each test keeps its delegate in a local,
// which dies first.
class AppDelegateTest : public ::testing::Test {
protected:
    // watchesDaemon is read here, while the environment is built, so a test that wants the
    // delegate to watch for the daemon must set it before this call. Setting it on a finished
    // delegate has no effect. Most tests come here through start; call it directly to act before
    // the launch or while its answers are still pending.
    std::unique_ptr<AppDelegate> makeDelegate(QuillmarAppChannel channel, AppDelegate::LaunchOptions launch = {}) {
        return std::make_unique<AppDelegate>(AppDelegate::Environment{
            .channel = channel,
            .launch = launch,
            .mainQueue = main,
            .instanceLock = lock,
            .conflicts = conflicts,
            .daemon = daemon,
            .isRunning = [this](pid_t pid) { return pid == livePid; },
            .runtime = runtime,
            .keepAwake = keepAwake,
            .keyboard = keyboard,
            .shell = shell,
            .productionLaunches = nullptr,
            .repairLaunchAtLogin = [this] { daemon.calls.push_back("repair_launch_at_login"); },
            .startActivityTelemetry =
                [this] {
                    // The entry freezes the counters at the moment of the call, so a plain string
                    // comparison later proves the order. With "1 runtime start(s), 1 shell
                    // call(s)" the runtime had started and the status item was installed, but the
                    // dashboard window was not yet scheduled.
                    telemetry.push_back("start after " + std::to_string(runtime.starts) + " runtime start(s), " +
                                        std::to_string(shell.calls.size()) + " shell call(s)");
                },
            .terminateActivityTelemetry =
                [this] {
                    // Records what the way out had already done when telemetry ended. "held" and
                    // "untouched" together mean that neither the lock release nor the hiding of
                    // the window had come yet.
                    telemetry.push_back(std::string("terminate with the lock ") +
                                        (lock.isHeld() ? "held" : "released") + ", window " +
                                        (shell.called("hideDashboardWindow") ? "hidden" : "untouched"));
                },
            .stopProductUtilities =
                [this] {
                    // Same method for the utilities: the reset count and the lock state are
                    // captured at the call, which places the stop between the last reset and the
                    // release of the lock.
                    utilityStops.push_back("after " + std::to_string(runtime.resetReasons.size()) + " reset(s), lock " +
                                           (lock.isHeld() ? "held" : "released"));
                },
            .console = console.console(),
            .watchDaemonAnswers =
                watchesDaemon
                    ? std::function<base::Subscription(std::function<void()>)>([this](std::function<void()> answered) {
                          // Passes on only the value true, so the delegate is woken when the
                          // daemon becomes available and hears nothing when it goes. The explicit
                          // std::function around the lambda is needed because a bare lambda and
                          // nullptr have no common type for the conditional expression.
                          return daemonAvailable.subscribe([answered = std::move(answered)](bool available) {
                              if (available) answered();
                          });
                      })
                    : nullptr,
        });
    }

    // Starts the delegate and lets every answer arrive.
    std::unique_ptr<AppDelegate> start(QuillmarAppChannel channel, AppDelegate::LaunchOptions launch = {}) {
        // On return the launch has settled as far as it can without time passing: the clock has
        // not moved, so timers such as the debug heartbeat have not fired. A step whose answer a
        // fake holds back is still open.
        auto delegate = makeDelegate(channel, launch);
        delegate->applicationDidFinishLaunching();
        main.runUntilIdle();
        return delegate;
    }

    // The members are built in this order and several take earlier ones: the lock's path comes
    // from the folder, the reporter takes notifications, main and console, and the daemon and
    // runtime take main. Moving one above what it uses would hand it an object that is not built
    // yet. Destruction runs backwards, so the lock goes before its folder.
    TempDir folder;
    platform::ManualClock clock;
    platform::ManualQueue main{"main", clock};
    shell::InstanceLock lock{folder.path() / "run" / "production-instance.lock"};
    controlcore::CapturedConsole console;
    FakeUserNotificationCenter notifications;
    shell::RuntimeConflictReporter conflicts{notifications, main, console.console()};
    FakeRuntimeDaemon daemon{main};
    FakeSavedSettingsRuntime runtime{main};
    FakeKeepAwake keepAwake;
    FakeKeyboard keyboard;
    FakeApplicationShell shell;
    // The one process id that the environment's isRunning reports as alive. A fake daemon reply
    // naming 4242 as owner therefore describes a lease held by a living process.
    pid_t livePid = 4242;
    std::vector<std::string> telemetry;
    std::vector<std::string> utilityStops;
    // A production copy started while the daemon does not answer: open, running, not admitted.
    std::unique_ptr<AppDelegate> startWithoutDaemon() {
        // Both settings must precede start: the first is read while the environment is built, the
        // second when the launch asks the daemon who owns the runtime. An empty ownership is the
        // fake's way of giving no answer.
        watchesDaemon = true;
        daemon.ownership = std::nullopt;
        auto delegate = start(QuillmarAppChannel::production);
        EXPECT_FALSE(shell.called("presentServiceUnavailableAlert"));
        EXPECT_TRUE(shell.called("scheduleDashboardWindowPresentation"));
        EXPECT_EQ(runtime.starts, 1);
        EXPECT_EQ(delegate->phase(), Phase::running);
        EXPECT_TRUE(delegate->awaitingDaemon());
        EXPECT_FALSE(delegate->runtimeReadyForTermination()) << "nothing was taken that a way out would hand back";
        return delegate;
    }

    // What the app's exchanges found of the daemon, as the composition watches it.
    bool watchesDaemon = false;
    // Tests publish true here to play the daemon's return. It has an effect only for a delegate
    // made with watchesDaemon set, since no other one subscribes.
    base::Published<bool> daemonAvailable{false};
};

// The whole list is compared both times, so a second start or a second end of telemetry would fail
// the test as well as a wrong order would.
TEST_F(AppDelegateTest, UsageTelemetryStartsWithTheSavedSettingsAndEndsFirstOnTheWayOut) {
    auto delegate = start(QuillmarAppChannel::production);
    EXPECT_EQ(telemetry, (std::vector<std::string>{"start after 1 runtime start(s), 1 shell call(s)"}));
    delegate->requestTermination(Request::unattended);
    main.runUntilIdle();
    EXPECT_EQ(telemetry, (std::vector<std::string>{"start after 1 runtime start(s), 1 shell call(s)",
                                                   "terminate with the lock held, window untouched"}));
}

// The update's relaunch is acknowledged before anything else of the new release runs, the
// launch-at-login repair included.
TEST_F(AppDelegateTest, AdmittedProductionCopyStartsInOrder) {
    auto delegate = start(QuillmarAppChannel::production);
    // The repair is not a daemon command; the fixture's callback writes it into the same list so
    // that one comparison covers its place between the acknowledgement and the ownership question.
    EXPECT_EQ(daemon.calls, (std::vector<std::string>{"ack_update_app_relaunch_if_ready", "repair_launch_at_login",
                                                      "get_runtime_ownership"}));
    // Reopen requests are accepted last, after the status item and the window are arranged. The
    // comparison is exact, so a new shell call during the start has to be added here in its place.
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"installStatusItem", "scheduleDashboardWindowPresentation",
                                                     "acceptReopenRequests"}));
    EXPECT_EQ(runtime.starts, 1);
    EXPECT_TRUE(delegate->runtimeReadyForTermination());
    EXPECT_EQ(delegate->phase(), Phase::running);
    EXPECT_TRUE(lock.isHeld());
    EXPECT_EQ(AppDelegate::shared(), delegate.get());
    EXPECT_EQ(notifications.count(), 0u);
}

// The option removes only the scheduling of the window. The runtime still starts and the phase
// still becomes running, so such a copy owes the same hand-back at quit as any other admitted
// copy.
TEST_F(AppDelegateTest, BackgroundStatusOnlyStartsEverythingButTheWindow) {
    auto delegate = start(QuillmarAppChannel::production, {.backgroundStatusOnly = true});
    EXPECT_TRUE(shell.called("installStatusItem"));
    EXPECT_FALSE(shell.called("scheduleDashboardWindowPresentation"));
    EXPECT_EQ(runtime.starts, 1);
    EXPECT_EQ(delegate->phase(), Phase::running);
}

TEST_F(AppDelegateTest, CanonicalProductionCopyIsNotRestartedBySession) {
    auto production = start(QuillmarAppChannel::production, {.canonicalProductionBundle = true});
    // It has to be the very first shell call, ahead of the status item. The default launch in the
    // ordered start test does not make this call at all, so it depends on
    // canonicalProductionBundle.
    EXPECT_EQ(shell.calls.front(), "disableRelaunchOnLogin");
}

TEST_F(AppDelegateTest, SecondCopyOfTheChannelReportsAndQuitsWithoutAskingTheDaemon) {
    // A second lock object on the same file stands in for the running copy. The test relies on the
    // lock refusing another object within the same process, not just another process.
    shell::InstanceLock first(lock.file());
    ASSERT_TRUE(first.acquire());
    auto delegate = start(QuillmarAppChannel::production);

    EXPECT_TRUE(daemon.calls.empty());
    // The console line is the prefix followed by the notification's title, a space and its body,
    // the two texts checked separately below. A change to either text has to be made in both
    // places.
    EXPECT_TRUE(console.contains(
        "Quillmar runtime admission denied: Quillmar이 이미 실행 중입니다. 동시에 두 앱이 제어하지 않도록 중복 실행을 "
        "취소했습니다."));
    // ASSERT rather than EXPECT, because the next line takes front() of the requests, which is
    // undefined on an empty list.
    ASSERT_EQ(notifications.count(), 1u);
    const auto request = notifications.requests().front();
    EXPECT_EQ(request.title, "Quillmar이 이미 실행 중입니다.");
    EXPECT_EQ(request.body, "동시에 두 앱이 제어하지 않도록 중복 실행을 취소했습니다.");
    // rfind with position 0 can match only at the start, so a result of 0 means the identifier
    // begins with this prefix. The prefix has 27 characters and 36 more must follow, 63 in all.
    EXPECT_EQ(request.identifier.rfind("quillmar-runtime-admission-", 0), 0u);
    EXPECT_EQ(request.identifier.size(), std::string("quillmar-runtime-admission-").size() + 36);
    EXPECT_TRUE(shell.called("askRunningCopyToReopen"));
    EXPECT_EQ(shell.exitStatus, AppDelegate::kExitRefused);
    EXPECT_TRUE(runtime.resetReasons.empty()) << "a copy that never ran hands nothing back";
    EXPECT_EQ(runtime.starts, 0);
    EXPECT_TRUE(first.isHeld());
}

// The file manager's rename entry starts the app while it runs: the request is handed over and
// the start leaves without telling the user that a second copy was refused.
TEST_F(AppDelegateTest, AStartCarryingARequestHandsItOverAndLeavesQuietly) {
    shell::InstanceLock first(lock.file());
    ASSERT_TRUE(first.acquire());
    // The option silences only the notification. The running copy is still asked to reopen, the
    // daemon is still not asked, and the exit status is the same as for any refused copy.
    auto delegate = start(QuillmarAppChannel::production, {.handsOverRequest = true});
    EXPECT_TRUE(shell.called("askRunningCopyToReopen"));
    EXPECT_EQ(notifications.count(), 0u);
    EXPECT_EQ(shell.exitStatus, AppDelegate::kExitRefused);
    EXPECT_TRUE(daemon.calls.empty());
    EXPECT_TRUE(runtime.resetReasons.empty()) << "a copy that never ran hands nothing back";
    EXPECT_TRUE(first.isHeld());
}

TEST_F(AppDelegateTest, RefusedCopyWaitsForItsNotificationBeforeQuitting) {
    shell::InstanceLock first(lock.file());
    ASSERT_TRUE(first.acquire());
    // Must be set before the start, as the notification is posted during it. The queue then runs
    // idle with the exit status still empty, which shows that the quit hangs on the completion and
    // not on the posting.
    notifications.holdCompletions = true;
    auto delegate = start(QuillmarAppChannel::production);
    EXPECT_FALSE(shell.exitStatus.has_value());
    // The completion carries a text saying there is no notification service, and the copy quits
    // all the same: a notification that could not be shown must not keep a refused copy alive.
    notifications.completeNext("no notification service");
    main.runUntilIdle();
    EXPECT_EQ(shell.exitStatus, AppDelegate::kExitRefused);
}

// Admission needs a reply that names the production channel and says outright that no transition
// is fenced. The third case has the right channel but lacks transition_fenced, and it is refused
// like a fenced one: a missing answer counts as a no. Only the debug owner gets its own message;
// the other two share the generic one.
TEST_F(AppDelegateTest, ProductionRefusalsReportTheirConflict) {
    struct Case {
        std::string name;
        std::optional<nlohmann::json> ownership;
        std::string message;
    };
    const std::string generic = shell::ProductionRuntimeAdmission::kGenericMessage;
    const std::string debug = shell::ProductionRuntimeAdmission::kDebugMessage;
    const std::vector<Case> cases = {
        {"debug owns the runtime", nlohmann::json{{"status", "ok"}, {"channel", "debug"}, {"transition_fenced", false}},
         debug},
        {"fenced hand-over", nlohmann::json{{"status", "ok"}, {"channel", "production"}, {"transition_fenced", true}},
         generic},
        {"no fence answer", nlohmann::json{{"status", "ok"}, {"channel", "production"}}, generic},
    };
    // Shell, notifications, reporter and lock are new for each case because exit status and
    // notification count would otherwise carry over. The daemon and the runtime are shared on
    // purpose: the runtime's start count, checked after the loop, then covers the three cases
    // together.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeApplicationShell freshShell;
        FakeUserNotificationCenter freshNotifications;
        shell::RuntimeConflictReporter reporter(freshNotifications, main, console.console());
        shell::InstanceLock freshLock(folder.path() / c.name / "production-instance.lock");
        daemon.ownership = c.ownership;
        auto delegate = std::make_unique<AppDelegate>(plainDelegateEnvironment(
            main, freshLock, reporter, daemon, runtime, keepAwake, keyboard, freshShell, console.console()));
        delegate->applicationDidFinishLaunching();
        main.runUntilIdle();
        ASSERT_EQ(freshNotifications.count(), 1u);
        EXPECT_EQ(freshNotifications.requests().front().title, c.message);
        EXPECT_EQ(freshShell.exitStatus, AppDelegate::kExitRefused);
        EXPECT_FALSE(freshShell.called("installStatusItem"));
        // The delegate is still alive here, so the lock was released by the refusal itself and not
        // by the delegate's destructor.
        EXPECT_FALSE(freshLock.isHeld()) << "the lock goes with the refused copy";
    }
    EXPECT_EQ(runtime.starts, 0);
}

// These delegates come from plainDelegateEnvironment, and here a missing ownership answer ends in
// the alert and a refused exit. That contrasts with startWithoutDaemon, where the delegate can
// watch for the daemon and the same silence leaves the app open.
TEST_F(AppDelegateTest, UnreachableDaemonShowsTheServiceAlertAndQuitsEitherWay) {
    for (const auto choice :
         {ApplicationShell::ServiceAlertChoice::openRecovery, ApplicationShell::ServiceAlertChoice::close}) {
        FakeApplicationShell freshShell;
        freshShell.serviceAlertChoice = choice;
        shell::InstanceLock freshLock(folder.path() / std::to_string(static_cast<int>(choice)) / "lock");
        daemon.ownership = std::nullopt;
        auto delegate = std::make_unique<AppDelegate>(plainDelegateEnvironment(
            main, freshLock, conflicts, daemon, runtime, keepAwake, keyboard, freshShell, console.console()));
        delegate->applicationDidFinishLaunching();
        main.runUntilIdle();
        EXPECT_TRUE(freshShell.called("presentServiceUnavailableAlert"));
        // Comparing the two booleans checks both directions: the recovery application opens when
        // it was chosen and stays closed when the user just closed the alert. The exit status is
        // the same either way.
        EXPECT_EQ(freshShell.called("openRecoveryApplication"),
                  choice == ApplicationShell::ServiceAlertChoice::openRecovery);
        EXPECT_EQ(freshShell.exitStatus, AppDelegate::kExitRefused);
    }
    EXPECT_TRUE(console.contains("Quillmar startup admission failed: runtime ownership readback unavailable"));
    EXPECT_EQ(notifications.count(), 0u) << "the alert stands in for the notification";
}

// Without the daemon (not installed, not running) the app opens all the same; it is admitted,
// or refused as at a start, once the daemon answers.
TEST_F(AppDelegateTest, WithoutTheDaemonTheAppOpensAndIsAdmittedOnceTheDaemonAnswers) {
    // The first true comes while the ownership question still gets no answer, so availability
    // alone does not admit the copy; the daemon must also reply. The value returns to false in
    // between so that the second true is again a change.
    auto delegate = startWithoutDaemon();
    // Still gone when asked: the watch stays for the next answer.
    daemonAvailable.set(true);
    main.runUntilIdle();
    EXPECT_TRUE(delegate->awaitingDaemon());
    daemonAvailable.set(false);

    // The reply is put in place before availability is published, since publishing is what makes
    // the delegate ask again.
    daemon.ownership = nlohmann::json{{"status", "ok"}, {"channel", "production"}, {"transition_fenced", false}};
    daemonAvailable.set(true);
    main.runUntilIdle();
    EXPECT_FALSE(delegate->awaitingDaemon());
    EXPECT_TRUE(delegate->runtimeReadyForTermination());
    EXPECT_EQ(delegate->phase(), Phase::running);
    EXPECT_TRUE(console.contains("quillmar-node does not answer; the app opens without it"));
    delegate->requestTermination(Request::unattended);
    main.runUntilIdle();
    EXPECT_EQ(runtime.resetReasons.size(), 1u) << "an admitted copy hands the hardware back";
    EXPECT_EQ(shell.exitStatus, AppDelegate::kExitNormal);
}

TEST_F(AppDelegateTest, ADebugCopyOnTheHardwareWhenTheDaemonAnswersEndsTheCopyAsAtAStart) {
    auto delegate = startWithoutDaemon();
    // The reply differs from the admitting one only in its channel. The copy has been running by
    // now, yet it takes the refused way out: a notification, kExitRefused and no reset.
    daemon.ownership = nlohmann::json{{"status", "ok"}, {"channel", "debug"}, {"transition_fenced", false}};
    daemonAvailable.set(true);
    main.runUntilIdle();
    EXPECT_FALSE(delegate->awaitingDaemon());
    EXPECT_EQ(notifications.count(), 1u) << "the conflict is reported as at a start";
    EXPECT_EQ(shell.exitStatus, AppDelegate::kExitRefused);
    EXPECT_TRUE(runtime.resetReasons.empty()) << "the other copy's hardware is left alone";
}

// Even an interactive quit brings no question and no reset here. The copy was never admitted, so
// it has nothing to hand back and nothing the guard could fail on.
TEST_F(AppDelegateTest, QuittingWithoutTheDaemonAsksNothingOfIt) {
    auto delegate = startWithoutDaemon();
    delegate->requestTermination(Request::interactive);
    main.runUntilIdle();
    EXPECT_TRUE(runtime.resetReasons.empty());
    EXPECT_FALSE(shell.called("presentQuitGuardAlert"));
    EXPECT_EQ(shell.exitStatus, AppDelegate::kExitNormal);
}

TEST_F(AppDelegateTest, DebugCopyTakesTheLeaseKeepsItAndGivesItBackAtQuit) {
    auto delegate = start(QuillmarAppChannel::debug);
    EXPECT_EQ(daemon.calls, std::vector<std::string>{"acquire_debug_runtime"}) << "no update hand-over in debug";
    EXPECT_TRUE(delegate->debugRuntimeAcquired());
    EXPECT_EQ(delegate->phase(), Phase::running);
    EXPECT_TRUE(shell.openLongCalls.empty());

    // The beat comes every five seconds of the manual clock: none during the start, one after 5s,
    // the second after 10s.
    main.advance(5s);
    EXPECT_EQ(daemon.heartbeats, 1);
    main.advance(5s);
    EXPECT_EQ(daemon.heartbeats, 2);

    delegate->requestTermination(Request::interactive);
    main.runUntilIdle();
    // The release of the lease is the last daemon call, so the lease outlasts the rest of what
    // this copy asks of the daemon.
    ASSERT_EQ(runtime.resetReasons, std::vector<std::string>{"app-terminate"});
    EXPECT_EQ(daemon.calls.back(), "release_debug_runtime");
    EXPECT_FALSE(lock.isHeld());
    EXPECT_EQ(keepAwake.stops, 1);
    EXPECT_EQ(shell.exitStatus, AppDelegate::kExitNormal);
    // At one beat per 5s this span would bring four more beats if the timer had survived the quit.
    main.advance(20s);
    EXPECT_EQ(daemon.heartbeats, 2) << "no beat after the quit";
}

TEST_F(AppDelegateTest, DebugCopyWithoutTheLeaseReportsAndQuits) {
    // The owner in this reply, 4242, equals the fixture's livePid, so isRunning calls it alive.
    // That is why a single attempt is expected.
    daemon.acquire = [](int) {
        return std::optional<nlohmann::json>(
            nlohmann::json{{"status", "error"}, {"code", "ERR_DEBUG_RUNTIME_BUSY"}, {"owner_pid", 4242}});
    };
    auto delegate = start(QuillmarAppChannel::debug);
    ASSERT_EQ(notifications.count(), 1u);
    EXPECT_EQ(notifications.requests().front().title, "Quillmar 실행권을 가져오지 못했습니다.");
    EXPECT_EQ(notifications.requests().front().body, "정식 Quillmar을 종료한 뒤 Debug를 다시 실행해 주십시오.");
    EXPECT_EQ(shell.exitStatus, AppDelegate::kExitRefused);
    EXPECT_FALSE(delegate->debugRuntimeAcquired());
    EXPECT_EQ(daemon.acquireAttempts, 1) << "a lease held by a live copy is not waited for";
    EXPECT_TRUE(shell.openLongCalls.empty());
}

// Both scripted lists are used up one entry at a time, one per reset and one per question. The
// first quit takes false and keepRunning and returns to the running phase with the lock held; the
// second takes false and quitAnyway and exits normally.
TEST_F(AppDelegateTest, QuitGuardLetsTheUserStayOrQuitAfterAFailedReset) {
    auto delegate = start(QuillmarAppChannel::production);
    runtime.resetConfirms = {false, false};
    shell.quitGuardChoices = {ApplicationShell::QuitGuardChoice::keepRunning,
                              ApplicationShell::QuitGuardChoice::quitAnyway};

    delegate->requestTermination(Request::interactive);
    main.runUntilIdle();
    // The full list is compared, so exactly one question was asked, and it was about the reset and
    // not about the keyboard.
    EXPECT_EQ(shell.alerts,
              std::vector<ApplicationShell::QuitGuardAlert>{ApplicationShell::QuitGuardAlert::vanillaResetFailed});
    EXPECT_FALSE(shell.exitStatus.has_value()) << "told to stay, the app keeps running";
    EXPECT_EQ(delegate->phase(), Phase::running);
    EXPECT_TRUE(lock.isHeld());
    EXPECT_TRUE(shell.openLongCalls.empty());

    // The guard never leaves the user without a way out: asked again, it may be overruled.
    delegate->requestTermination(Request::interactive);
    main.runUntilIdle();
    EXPECT_EQ(runtime.resetReasons.size(), 2u) << "every quit tries the return to defaults again";
    EXPECT_EQ(shell.exitStatus, AppDelegate::kExitNormal);
    EXPECT_FALSE(lock.isHeld());
}

// The utilities hand back what they changed once the way out is decided, and only then: a
// quit the user called off leaves them running.
TEST_F(AppDelegateTest, TheProductUtilitiesStopOnceTheWayOutIsDecided) {
    auto delegate = start(QuillmarAppChannel::production);
    // The first reset fails and the user stays; the second is confirmed, so no question follows
    // and one scripted choice is enough. The utilities therefore stop once, and their entry counts
    // both resets: "after 2 reset(s), lock held".
    runtime.resetConfirms = {false, true};
    shell.quitGuardChoices = {ApplicationShell::QuitGuardChoice::keepRunning};
    delegate->requestTermination(Request::interactive);
    main.runUntilIdle();
    EXPECT_TRUE(utilityStops.empty());

    delegate->requestTermination(Request::interactive);
    main.runUntilIdle();
    EXPECT_EQ(utilityStops, (std::vector<std::string>{"after 2 reset(s), lock held"}));
    EXPECT_EQ(shell.exitStatus, AppDelegate::kExitNormal);
}

// With nobody to ask, the failed reset is written to the console instead of raising the guard, and
// it is not tried again: one reset, then a normal exit.
TEST_F(AppDelegateTest, UnattendedQuitProceedsAfterAFailedReset) {
    auto delegate = start(QuillmarAppChannel::production);
    runtime.resetConfirms = {false};
    delegate->requestTermination(Request::unattended);
    main.runUntilIdle();
    EXPECT_TRUE(shell.alerts.empty());
    EXPECT_EQ(runtime.resetReasons.size(), 1u);
    EXPECT_EQ(shell.exitStatus, AppDelegate::kExitNormal);
    EXPECT_TRUE(console.contains("Quillmar quit guard: the return to defaults was not confirmed; quitting"));
}

TEST_F(AppDelegateTest, KeyboardRestoreFailureAsksBeforeTheReset) {
    auto delegate = start(QuillmarAppChannel::production);
    // This is a standing setting, not a list, so both quits meet the same failure. Staying after
    // the first leaves the hardware untouched, because the keyboards come before the reset;
    // overruling the second goes on to the reset.
    keyboard.mappingsRestore = false;
    shell.quitGuardChoices = {ApplicationShell::QuitGuardChoice::keepRunning,
                              ApplicationShell::QuitGuardChoice::quitAnyway};

    delegate->requestTermination(Request::interactive);
    main.runUntilIdle();
    EXPECT_EQ(keyboard.restores, 1);
    EXPECT_FALSE(shell.openLongCalls.contains(ApplicationShell::LongCall::keyboardRestore));
    EXPECT_TRUE(runtime.resetReasons.empty());
    EXPECT_FALSE(shell.exitStatus.has_value());

    delegate->requestTermination(Request::interactive);
    main.runUntilIdle();
    EXPECT_EQ(runtime.resetReasons.size(), 1u) << "overruled, the guard still hands the hardware back";
    EXPECT_EQ(shell.exitStatus, AppDelegate::kExitNormal);
}

// The keyboards are put back off the main queue: the quit shows that it waits, goes on once they
// answer, and takes a restore that never answers as refused when its time is up, so the quit
// never hangs on a display server that stopped answering; the late answer changes nothing.
TEST_F(AppDelegateTest, TheQuitWaitsForTheKeyboardsUnderANoteAndNotForever) {
    using LongCall = ApplicationShell::LongCall;
    {
        SCOPED_TRACE("the keyboards answer");
        auto delegate = start(QuillmarAppChannel::production);
        // Set after the start and before the quit, so the restore stays unanswered until answer is
        // called. While it is held the quit shows the keyboardRestore note and no reset has begun.
        keyboard.hold = true;
        delegate->requestTermination(Request::interactive);
        main.runUntilIdle();
        EXPECT_TRUE(shell.openLongCalls.contains(LongCall::keyboardRestore));
        EXPECT_TRUE(runtime.resetReasons.empty()) << "the hardware waits for the keyboards";
        keyboard.answer(true);
        main.runUntilIdle();
        EXPECT_FALSE(shell.openLongCalls.contains(LongCall::keyboardRestore));
        EXPECT_EQ(runtime.resetReasons.size(), 1u);
        EXPECT_EQ(shell.exitStatus, AppDelegate::kExitNormal);
    }
    {
        SCOPED_TRACE("the keyboards never answer");
        FakeApplicationShell freshShell;
        // Assigns over the fixture's shell instead of using a new one, because makeDelegate always
        // wires that object in. The assignment clears the calls and the exit status of the first
        // block, whose delegate is already gone.
        shell = freshShell;
        runtime.resetReasons.clear();
        auto delegate = start(QuillmarAppChannel::production);
        keyboard.hold = true;
        shell.quitGuardChoices = {ApplicationShell::QuitGuardChoice::quitAnyway};
        delegate->requestTermination(Request::interactive);
        // Stops one millisecond short of the deadline to pin the boundary: the note is still up
        // and nothing has exited. The next millisecond reaches the deadline exactly, and that
        // already counts as time up.
        main.advance(AppDelegate::kKeyboardRestoreDeadline - std::chrono::milliseconds(1));
        EXPECT_TRUE(shell.openLongCalls.contains(LongCall::keyboardRestore));
        EXPECT_FALSE(shell.exitStatus.has_value());
        main.advance(std::chrono::milliseconds(1));
        main.runUntilIdle();
        EXPECT_FALSE(shell.openLongCalls.contains(LongCall::keyboardRestore));
        EXPECT_TRUE(console.contains("Quillmar quit guard: keyboard settings were not restored"));
        EXPECT_EQ(runtime.resetReasons.size(), 1u) << "asked, and overruled, the guard hands the hardware back";
        EXPECT_EQ(shell.exitStatus, AppDelegate::kExitNormal);
        // The delegate is still alive after its exit, so this answer really reaches it. The reset
        // count must stay at 1.
        keyboard.answer(true);
        main.runUntilIdle();
        EXPECT_EQ(runtime.resetReasons.size(), 1u) << "the late answer changes nothing";
    }
}

// The user asked to quit and the guard waits for an answer (or for the daemon) when the session
// ends: the end is not held up by the question, and a late answer to it changes nothing.
TEST_F(AppDelegateTest, SessionEndOverrulesTheGuardsOpenQuestion) {
    struct Case {
        const char* name;
        bool keyboardRestores;
        bool resetConfirms;
        // The unattended request comes while the reset is still on its way.
        bool duringReset;
        std::size_t resets;
    };
    // One reset is right in each case, for different reasons. A failed reset under question is not
    // repeated; a keyboard question comes before any reset, so the overruled quit still has to
    // make its one; a reset already on its way is awaited and not started a second time.
    const Case cases[] = {
        {"asking about the reset", true, false, false, 1},
        {"asking about the keyboard", false, true, false, 1},
        {"while the reset runs", true, false, true, 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        FakeApplicationShell freshShell;
        shell = freshShell;
        // Has to follow the assignment above, which would overwrite it. With it the guard's
        // question stays open instead of being answered from the scripted choices.
        shell.holdQuitGuardAlerts = true;
        runtime.resetReasons.clear();
        keyboard.mappingsRestore = test.keyboardRestores;
        auto delegate = start(QuillmarAppChannel::production);
        ASSERT_TRUE(lock.isHeld());
        runtime.resetConfirms = {test.resetConfirms};

        delegate->requestTermination(Request::interactive);
        // Leaving the queue unrun keeps the reset's answer pending, so the unattended request
        // arrives in the middle of it. Otherwise the queue runs until the guard has its question
        // open.
        if (!test.duringReset) main.runUntilIdle();
        EXPECT_EQ(static_cast<bool>(shell.openQuitGuardAlert), !test.duringReset);
        EXPECT_FALSE(shell.exitStatus.has_value());

        delegate->requestTermination(Request::unattended);
        main.runUntilIdle();
        EXPECT_EQ(shell.exitStatus, AppDelegate::kExitNormal);
        EXPECT_EQ(delegate->phase(), Phase::terminated);
        EXPECT_EQ(runtime.resetReasons.size(), test.resets) << "the hardware is still handed back first";
        EXPECT_FALSE(lock.isHeld());
        EXPECT_FALSE(shell.openQuitGuardAlert) << "no question is left on screen";
        // A question is withdrawn only where one was open. In the third case the request has
        // already become unattended when the failed reset is reported, so none is ever asked.
        EXPECT_EQ(shell.called("withdrawQuitGuardAlert"), !test.duringReset);

        // The withdrawn question answered after all: nothing more happens.
        if (shell.withdrawnQuitGuardAlert) shell.withdrawnQuitGuardAlert(ApplicationShell::QuitGuardChoice::quitAnyway);
        main.runUntilIdle();
        EXPECT_EQ(runtime.resetReasons.size(), test.resets);
        keyboard.mappingsRestore = true;
    }
}

// Both requests arrive before the queue runs, so the second finds the first quit under way and
// joins it. The vanillaReset note is up at once, without waiting for the queue.
TEST_F(AppDelegateTest, RepeatedQuitRequestsWhileTheResetRunsAreOne) {
    auto delegate = start(QuillmarAppChannel::production);
    delegate->requestTermination(Request::interactive);
    delegate->requestTermination(Request::unattended);
    EXPECT_TRUE(shell.openLongCalls.contains(ApplicationShell::LongCall::vanillaReset));
    main.runUntilIdle();
    EXPECT_EQ(runtime.resetReasons.size(), 1u);
    EXPECT_EQ(shell.exitStatus, AppDelegate::kExitNormal);
    EXPECT_TRUE(shell.called("hideDashboardWindow"));
}

// An ordinary start uses scheduleDashboardWindowPresentation, a separate call, so
// showDashboardWindow can be put down to the reopen request. Before the launch the request shows
// nothing.
TEST_F(AppDelegateTest, ReopenShowsTheWindowOnlyOnceRunning) {
    auto delegate = makeDelegate(QuillmarAppChannel::production);
    delegate->applicationShouldHandleReopen();
    EXPECT_FALSE(shell.called("showDashboardWindow"));
    delegate->applicationDidFinishLaunching();
    main.runUntilIdle();
    delegate->applicationShouldHandleReopen();
    EXPECT_TRUE(shell.called("showDashboardWindow"));
}

TEST_F(AppDelegateTest, QuitDuringAdmissionEndsWithoutStartingTheRuntime) {
    auto delegate = makeDelegate(QuillmarAppChannel::production);
    delegate->applicationDidFinishLaunching();
    // The queue has not run since the launch, so the admission is still waiting for its answer.
    // When that answer arrives it must not carry the start on: no runtime start, no status item,
    // and no reset, since nothing was taken.
    delegate->requestTermination(Request::unattended);
    main.runUntilIdle();
    EXPECT_EQ(runtime.starts, 0);
    EXPECT_TRUE(runtime.resetReasons.empty());
    EXPECT_FALSE(shell.called("installStatusItem"));
    EXPECT_TRUE(shell.exitStatus.has_value());
}

}  // namespace
}  // namespace quillmar::testing
