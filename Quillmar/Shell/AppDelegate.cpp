/*
 * Takes one process from launch to exit. The start goes through the instance lock, then the
 * daemon's admission (a lease for a debug copy, an ownership reply for a production one), then the
 * runtime, and phase_ records how far it got. The way out runs as a chain of asynchronous steps:
 * keyboards restored, hardware reset, clean-up, exit from the event loop. Replies come back
 * through a weak anchor, so one that arrives after the delegate is gone does nothing, and many
 * test phase_ or a counter again because the state may have moved on. A refused start leaves by
 * the same chain, with its own exit code.
 */
#include "Quillmar/Shell/AppDelegate.h"

#include <utility>

#include "Quillmar/Shell/ProductionLaunchWatcher.h"
#include "Quillmar/Shell/ProductionRuntimeAdmission.h"

namespace quillmar::shell {
namespace {

// Points to the delegate without owning it. It is set when the launch is handled, not in the
// constructor, so shared() gives null until then.
AppDelegate* gShared = nullptr;

}  // namespace

// The helpers are built from env_ and not from the parameter, which has been moved from by then;
// env_ must stay declared ahead of them. When the heartbeat asks for termination it does so as
// unattended, so the way out puts no question on screen.
AppDelegate::AppDelegate(Environment environment)
    : env_(std::move(environment)),
      acquisition_(
          {.mainQueue = env_.mainQueue, .daemon = env_.daemon, .isRunning = env_.isRunning, .console = env_.console}),
      heartbeat_({.mainQueue = env_.mainQueue,
                  .daemon = env_.daemon,
                  .stopKeepAwakeRuntime = [this] { stopKeepAwakeRuntime(); },
                  .terminate = [this] { requestTermination(TerminationRequest::unattended); }}) {}

AppDelegate::~AppDelegate() {
    // Clears the pointer only if it still names this object, so destroying an older delegate does
    // not hide a newer one that has already started.
    if (gShared == this) gShared = nullptr;
}

AppDelegate* AppDelegate::shared() {
    return gShared;
}

// --- Start. ---

void AppDelegate::applicationDidFinishLaunching() {
    // Only the first call starts anything; a repeated one must not take the lock or ask the daemon
    // again.
    if (phase_ != Phase::notStarted) return;
    gShared = this;
    phase_ = Phase::starting;

    // This comes before the lock, so a production copy in its canonical place does it even when
    // its start is then refused.
    if (!isDebug() && env_.launch.canonicalProductionBundle) env_.shell.disableRelaunchOnLogin();

    // The lock file's name depends on the channel, so a debug and a production copy can both get
    // past this point. Choosing between those two is left to the daemon's answer further on.
    if (!env_.instanceLock.acquire()) {
        env_.console.print("Quillmar instance lock: " + env_.instanceLock.lastError());
        // Failing to take the lock does not prove that another copy runs, so that is asked
        // separately. Only a copy that really holds the lock is told to reopen.
        const bool anotherCopyRuns = env_.instanceLock.isHeldByAnotherCopy();
        if (anotherCopyRuns) env_.shell.askRunningCopyToReopen();
        if (anotherCopyRuns && env_.launch.handsOverRequest) {
            // The running copy serves the request: nothing the user asked for was refused.
            env_.console.print("Quillmar: the request went to the copy that runs");
            // Although the user sees no refusal, this copy did not start, and finish() reports
            // that through kExitRefused.
            refused_ = true;
            // The way out is queued instead of called here, so the launch handler can return
            // first.
            env_.mainQueue.async([weak = anchor_.weak()] {
                Anchor::with(weak, [](AppDelegate& self) { self.requestTermination(TerminationRequest::unattended); });
            });
            return;
        }
        refuseStart(kAlreadyRunningMessage, kAlreadyRunningDetail);
        return;
    }
    // A debug copy skips the update acknowledgement and the launch-at-login repair and goes
    // straight to asking for its lease.
    if (isDebug()) {
        prepareRuntimeOwnership();
        return;
    }
    // Said before anything else of the new release runs, so the daemon can settle the update;
    // the launch-at-login registration is looked after once that is said.
    env_.daemon.acknowledgePendingUpdateRelaunchIfReady([weak = anchor_.weak()] {
        Anchor::with(weak, [](AppDelegate& self) {
            if (self.phase_ != Phase::starting) return;
            if (self.env_.repairLaunchAtLogin) self.env_.repairLaunchAtLogin();
            self.prepareRuntimeOwnership();
        });
    });
}

void AppDelegate::prepareRuntimeOwnership() {
    if (phase_ != Phase::starting) return;
    if (isDebug()) {
        prepareDebugRuntimeOwnership();
    } else {
        prepareProductionRuntimeOwnership();
    }
}

// The daemon's reply is turned into a decision with several ways on: admitted, open without the
// daemon, leave after an alert, or refuse with a message. An unavailable service is tested before
// the conflict, so silence from the daemon is not reported as another copy in the way.
void AppDelegate::prepareProductionRuntimeOwnership() {
    env_.daemon.getRuntimeOwnership([weak = anchor_.weak()](const RuntimeDaemon::OptionalReply& reply) {
        Anchor::with(weak, [&](AppDelegate& self) {
            if (self.phase_ != Phase::starting) return;
            const auto decision = ProductionRuntimeAdmission::decide(reply);
            if (decision.logLine) self.env_.console.print(*decision.logLine);
            using Conflict = ProductionRuntimeAdmission::Conflict;
            if (decision.admitted) {
                self.continueAfterAdmission();
            } else if (decision.serviceUnavailable && self.env_.watchDaemonAnswers) {
                self.continueWithoutDaemon();
            } else if (decision.serviceUnavailable) {
                // Without a way to watch for the daemon, the copy cannot be admitted later, so it
                // leaves whichever choice is made in the alert; openRecovery only opens the
                // recovery app first.
                self.refused_ = true;
                self.env_.shell.presentServiceUnavailableAlert(
                    [weak = self.anchor_.weak()](ApplicationShell::ServiceAlertChoice choice) {
                        Anchor::with(weak, [&](AppDelegate& delegate) {
                            if (choice == ApplicationShell::ServiceAlertChoice::openRecovery) {
                                delegate.env_.shell.openRecoveryApplication();
                            }
                            delegate.requestTermination(TerminationRequest::unattended);
                        });
                    });
            } else if (decision.conflict == Conflict::debugRunning) {
                self.refuseStart(ProductionRuntimeAdmission::kDebugMessage, ProductionRuntimeAdmission::kDebugDetail);
            } else {
                self.refuseStart(ProductionRuntimeAdmission::kGenericMessage,
                                 ProductionRuntimeAdmission::kGenericDetail);
            }
        });
    });
}

void AppDelegate::continueWithoutDaemon() {
    env_.console.print(
        "Quillmar: quillmar-node does not answer; the app opens without it and the hardware pages say so until it "
        "answers");
    // The stored subscription is also the sign that admission is still owed:
    // admitOnceDaemonAnswers does nothing once it is empty.
    daemonWatch_ = env_.watchDaemonAnswers(
        [weak = anchor_.weak()] { Anchor::with(weak, [](AppDelegate& self) { self.admitOnceDaemonAnswers(); }); });
    // continueAfterAdmission sets runtimeReadyForTermination_ to true, so the flag can only be
    // cleared after this call; the other way round, quitting would attempt a reset through a
    // daemon that never admitted this copy.
    continueAfterAdmission();
    // Nothing was taken from the hardware without the daemon: a way out has nothing to hand back.
    runtimeReadyForTermination_ = false;
}

// The daemon answers at last: the copy that runs asks it now what it would have asked at the
// start, and a conflict (a debug copy on the hardware) ends it as it would have ended the start.
void AppDelegate::admitOnceDaemonAnswers() {
    // One question at a time: if the daemon is reported available twice before the first reply,
    // the second report stops at admissionPending_. A quit already under way is not disturbed
    // either.
    if (!daemonWatch_ || admissionPending_ || phase_ != Phase::running || terminationInProgress_) return;
    admissionPending_ = true;
    env_.daemon.getRuntimeOwnership([weak = anchor_.weak()](const RuntimeDaemon::OptionalReply& reply) {
        Anchor::with(weak, [&](AppDelegate& self) {
            // Cleared ahead of the early returns below, so that a reply which settles nothing
            // still lets the next report ask again.
            self.admissionPending_ = false;
            if (!self.daemonWatch_ || self.phase_ != Phase::running || self.terminationInProgress_) return;
            const auto decision = ProductionRuntimeAdmission::decide(reply);
            // Gone again before it answered: the watch stays for its next answer.
            if (decision.serviceUnavailable) return;
            // A decision has been reached, admitted or not, so the watch ends and later reports
            // are ignored.
            self.daemonWatch_.reset();
            if (decision.logLine) self.env_.console.print(*decision.logLine);
            if (decision.admitted) {
                // From here on a quit has to return the hardware to its defaults, as after an
                // ordinary admission.
                self.runtimeReadyForTermination_ = true;
                self.env_.console.print("Quillmar: quillmar-node answers; this copy is admitted");
                return;
            }
            using Conflict = ProductionRuntimeAdmission::Conflict;
            // refuseStart works here although the app is already running: the flag for the reset
            // is still false, so the way out skips it and ends with the refused exit code.
            if (decision.conflict == Conflict::debugRunning) {
                self.refuseStart(ProductionRuntimeAdmission::kDebugMessage, ProductionRuntimeAdmission::kDebugDetail);
            } else {
                self.refuseStart(ProductionRuntimeAdmission::kGenericMessage,
                                 ProductionRuntimeAdmission::kGenericDetail);
            }
        });
    });
}

// The progress note is ended first thing in the reply, before the outcome is looked at, so that no
// path leaves it on screen.
void AppDelegate::prepareDebugRuntimeOwnership() {
    env_.shell.beginLongCall(ApplicationShell::LongCall::debugRuntimeAcquisition);
    acquisition_.acquireDebugRuntimeWithStaleLeaseRecovery([weak = anchor_.weak()](bool acquired) {
        Anchor::with(weak, [&](AppDelegate& self) {
            self.env_.shell.endLongCall(ApplicationShell::LongCall::debugRuntimeAcquisition);
            if (self.phase_ != Phase::starting) {
                // The way out began meanwhile: a lease granted now is handed straight back.
                if (acquired) self.env_.daemon.releaseDebugRuntime([] {});
                return;
            }
            if (!acquired) {
                self.refuseStart(kDebugDeniedMessage, kDebugDeniedDetail);
                return;
            }
            // applicationWillTerminate relies on this flag to know that there is a lease to give
            // back. The heartbeat starts right after it, since the daemon takes the hardware back
            // from a copy whose heartbeats stop.
            self.debugRuntimeAcquired_ = true;
            self.heartbeat_.start();
            if (self.env_.productionLaunches) self.env_.productionLaunches->start();
            self.continueAfterAdmission();
        });
    });
}

// The way out begins only when the conflict report calls back. It is unattended, so no quit
// question follows the message.
void AppDelegate::refuseStart(const std::string& message, const std::string& detail) {
    refused_ = true;
    env_.conflicts.reportRuntimeConflict(message, detail, [weak = anchor_.weak()] {
        Anchor::with(weak, [](AppDelegate& self) { self.requestTermination(TerminationRequest::unattended); });
    });
}

void AppDelegate::continueAfterAdmission() {
    // Set before the runtime starts, so a quit from this point on includes the reset.
    runtimeReadyForTermination_ = true;
    env_.shell.installStatusItem();
    env_.runtime.startSavedSettingsRuntime();
    if (env_.startActivityTelemetry) env_.startActivityTelemetry();
    if (auto* handover = updateHandover()) handover->acknowledgePendingUpdateRelaunch();
    // Must come before the window and the reopen requests: dashboardWindowDidShow and
    // applicationShouldHandleReopen ignore calls that arrive in an earlier phase.
    phase_ = Phase::running;
    if (!env_.launch.backgroundStatusOnly) env_.shell.scheduleDashboardWindowPresentation();
    env_.shell.acceptReopenRequests();
    if (isDebug() || !env_.checkForUpdateOnce) return;
    env_.checkForUpdateOnce([weak = anchor_.weak()] {
        Anchor::with(weak, [](AppDelegate& self) {
            if (auto* handover = self.updateHandover()) handover->presentStartupUpdateIfReady();
        });
    });
}

void AppDelegate::dashboardWindowDidShow() {
    if (phase_ != Phase::running) return;
    if (auto* handover = updateHandover()) handover->refreshCompletedUpdateReleaseNotesAfterUserOpen();
}

void AppDelegate::dashboardSheetDidEnd() {
    if (phase_ != Phase::running) return;
    if (auto* handover = updateHandover()) handover->dashboardSheetDidEnd();
}

void AppDelegate::applicationShouldHandleReopen() {
    // A quit in progress is not interrupted by a reopen. If the user cancels that quit,
    // terminationInProgress_ is false again and reopening works as before.
    if (phase_ != Phase::running || terminationInProgress_) return;
    env_.shell.showDashboardWindow();
}

// Can run twice in one process, once through the heartbeat's callback and once in the final
// clean-up of a debug copy, so the calls below have to bear repetition.
void AppDelegate::stopKeepAwakeRuntime() {
    using controlcore::KeepAwakeRuntime;
    env_.keepAwake.preventDisplaySleep(false);
    env_.keepAwake.stop(KeepAwakeRuntime::LidOpenMonitor::release);
    env_.keepAwake.stopVirtualDisplay(KeepAwakeRuntime::PreferenceMonitor::release);
}

// --- The way out. ---

void AppDelegate::requestTermination(TerminationRequest request) {
    // The final clean-up runs once; after it has begun, further requests change nothing.
    if (phase_ == Phase::terminating || phase_ == Phase::terminated) return;
    if (terminationInProgress_) {
        // A second request does not restart the chain. It matters only if it is unattended,
        // because then the steps still to come must not wait for an answer.
        if (request == TerminationRequest::unattended) becomeUnattended();
        return;
    }
    terminationInProgress_ = true;
    terminationRequest_ = request;
    restoreKeyboardThenReset();
}

// Nobody will answer any more (the session is ending): a question on screen is withdrawn and
// the way out goes on as if it had been overruled; a reset under way decides by itself.
void AppDelegate::becomeUnattended() {
    if (terminationRequest_ == TerminationRequest::unattended) return;
    terminationRequest_ = TerminationRequest::unattended;
    // The stage is copied because it is cleared below, while the choice of the next step still
    // depends on which question was open.
    const QuitStage stage = quitStage_;
    if (stage != QuitStage::askingAboutKeyboard && stage != QuitStage::askingAboutReset) return;
    // Makes an answer to the withdrawn alert stale: had it been question 3, the counter is now 4
    // and the answer is dropped. This comes before the withdrawal in case that itself triggers the
    // answer.
    ++quitQuestion_;
    quitStage_ = QuitStage::none;
    env_.shell.withdrawQuitGuardAlert();
    if (stage == QuitStage::askingAboutKeyboard) {
        resetThenTerminate();
    } else {
        applicationWillTerminate();
    }
}

// Shows one quit question and runs quitAnyway if the user insists. Any other choice calls the quit
// off, and a later request starts again from the keyboards.
void AppDelegate::askQuitGuard(ApplicationShell::QuitGuardAlert alert, QuitStage stage,
                               std::function<void(AppDelegate&)> quitAnyway) {
    quitStage_ = stage;
    // The counter goes up as the closure is made, so each alert carries its own number and only
    // the latest one is heard.
    auto answered = [weak = anchor_.weak(), question = ++quitQuestion_,
                     quitAnyway = std::move(quitAnyway)](ApplicationShell::QuitGuardChoice choice) {
        Anchor::with(weak, [&](AppDelegate& self) {
            if (question != self.quitQuestion_) return;
            self.quitStage_ = QuitStage::none;
            if (choice == ApplicationShell::QuitGuardChoice::quitAnyway) {
                quitAnyway(self);
            } else {
                self.terminationInProgress_ = false;
            }
        });
    };
    env_.shell.presentQuitGuardAlert(alert, std::move(answered));
}

void AppDelegate::restoreKeyboardThenReset() {
    // The keyboards are put back off the main queue, under a progress note; a restore that does
    // not answer in time counts as refused, so the quit never hangs on it.
    quitStage_ = QuitStage::restoringKeyboard;
    env_.shell.beginLongCall(ApplicationShell::LongCall::keyboardRestore);
    // Both the deadline and the restore itself report to keyboardRestored with this number, and
    // the first to arrive wins. If the restore answers attempt 1 in time, the counter moves to 2
    // and the deadline, still carrying 1, is ignored.
    const auto attempt = ++keyboardRestore_;
    auto& main = env_.mainQueue;
    main.asyncAt(main.clock().uptime() + kKeyboardRestoreDeadline, [weak = anchor_.weak(), attempt] {
        Anchor::with(weak, [&](AppDelegate& self) { self.keyboardRestored(attempt, false); });
    });
    env_.keyboard.restore([weak = anchor_.weak(), attempt](bool restored) {
        Anchor::with(weak, [&](AppDelegate& self) { self.keyboardRestored(attempt, restored); });
    });
}

void AppDelegate::keyboardRestored(std::uint64_t attempt, bool restored) {
    // The stage is tested as well as the number, so a report counts only while the quit is really
    // waiting for the keyboards.
    if (attempt != keyboardRestore_ || quitStage_ != QuitStage::restoringKeyboard) return;
    ++keyboardRestore_;
    quitStage_ = QuitStage::none;
    env_.shell.endLongCall(ApplicationShell::LongCall::keyboardRestore);
    if (restored) {
        resetThenTerminate();
        return;
    }
    env_.console.print("Quillmar quit guard: keyboard settings were not restored");
    // With nobody to ask, a failed restore does not hold up the quit; the reset follows as it
    // would after "quit anyway".
    if (terminationRequest_ == TerminationRequest::unattended) {
        resetThenTerminate();
        return;
    }
    askQuitGuard(ApplicationShell::QuitGuardAlert::keyboardRestoreFailed, QuitStage::askingAboutKeyboard,
                 [](AppDelegate& self) { self.resetThenTerminate(); });
}

void AppDelegate::resetThenTerminate() {
    // A copy that never took the hardware has nothing to hand back.
    if (!runtimeReadyForTermination_) {
        applicationWillTerminate();
        return;
    }
    // becomeUnattended leaves this stage alone and only changes terminationRequest_, which the
    // reply below reads when it arrives. If the session ends during a reset that then fails, the
    // copy quits without asking.
    quitStage_ = QuitStage::resetting;
    env_.shell.beginLongCall(ApplicationShell::LongCall::vanillaReset);
    env_.runtime.resetRuntimeToVanilla(kTerminateReason, [weak = anchor_.weak()](bool confirmed) {
        Anchor::with(weak, [&](AppDelegate& self) {
            self.env_.shell.endLongCall(ApplicationShell::LongCall::vanillaReset);
            self.quitStage_ = QuitStage::none;
            if (confirmed) {
                self.applicationWillTerminate();
                return;
            }
            // Nobody to ask (the session is ending): the daemon's own lease check returns the
            // hardware to its defaults once this copy's heartbeats stop.
            if (self.terminationRequest_ == TerminationRequest::unattended) {
                self.env_.console.print("Quillmar quit guard: the return to defaults was not confirmed; quitting");
                self.applicationWillTerminate();
                return;
            }
            self.askQuitGuard(ApplicationShell::QuitGuardAlert::vanillaResetFailed, QuitStage::askingAboutReset,
                              [](AppDelegate& delegate) { delegate.applicationWillTerminate(); });
        });
    });
}

// The final clean-up, in the order the start took things.
void AppDelegate::applicationWillTerminate() {
    if (env_.terminateActivityTelemetry) env_.terminateActivityTelemetry();
    if (env_.stopProductUtilities) env_.stopProductUtilities();
    // From now on requestTermination returns at once, and a late reply to the start finds neither
    // starting nor running and goes no further.
    phase_ = Phase::terminating;
    env_.shell.hideDashboardWindow(false);
    if (env_.productionLaunches) env_.productionLaunches->stop();
    // The heartbeat stops before the lease is released below, so it is no longer running for a
    // lease that has been handed back.
    heartbeat_.stop();
    env_.instanceLock.release();
    // Without a debug lease there is no reply to wait for, and the process can finish at once.
    if (!debugRuntimeAcquired_) {
        finish();
        return;
    }
    // Keep-awake is switched off while the lease is still held; finish() then waits until the
    // daemon client reports the release.
    stopKeepAwakeRuntime();
    debugRuntimeAcquired_ = false;
    env_.daemon.releaseDebugRuntime(
        [weak = anchor_.weak()] { Anchor::with(weak, [](AppDelegate& self) { self.finish(); }); });
}

void AppDelegate::finish() {
    phase_ = Phase::terminated;
    // refused_ is set wherever a start is turned away, including a late refusal after opening
    // without the daemon, so whoever launched the process can tell that from an ordinary quit.
    env_.shell.exitEventLoop(refused_ ? kExitRefused : kExitNormal);
}

}  // namespace quillmar::shell
