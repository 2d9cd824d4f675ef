#pragma once

#include <sys/types.h>

#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/KeepAwakeRuntime.h"
#include "Quillmar/Shell/AppDelegate.h"
#include "Quillmar/Shell/ApplicationShell.h"
#include "Quillmar/Shell/KeyboardSettingsRestoration.h"
#include "Quillmar/Shell/RuntimeDaemon.h"
#include "Quillmar/Shell/SavedSettingsRuntime.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::testing {

// The daemon as the start and the end see it. Each answer arrives later on the main queue,
// as the real client's do; `calls` lists the exchanges in the order they were asked for.
class FakeRuntimeDaemon final : public shell::RuntimeDaemon {
public:
    explicit FakeRuntimeDaemon(platform::DispatchQueue& mainQueue) : mainQueue_(mainQueue) {}

    // The reply is read when the queued task runs, not when it is asked for, so a change made in
    // between still takes effect.
    void getRuntimeOwnership(ReplyCompletion completion) override {
        answer("get_runtime_ownership", [this, completion] { completion(ownership); });
    }
    void acquireDebugRuntime(ReplyCompletion completion) override {
        // Counted when asked, so the first attempt has number 1. An empty `acquire` function gives
        // an empty reply, which stands for a daemon that did not answer.
        ++acquireAttempts;
        answer("acquire_debug_runtime",
               [this, completion] { completion(acquire ? acquire(acquireAttempts) : OptionalReply()); });
    }
    void sendAppHeartbeat(std::function<void(bool)> completion) override {
        // The beat is counted at the request, while whether it renews the lease is decided when
        // the answer is delivered.
        ++heartbeats;
        answer("app_heartbeat", [this, completion] { completion(heartbeatRenews); });
    }
    void releaseDebugRuntime(std::function<void()> completion) override {
        answer("release_debug_runtime", [completion] { completion(); });
    }
    void acknowledgePendingUpdateRelaunchIfReady(std::function<void()> completion) override {
        answer("ack_update_app_relaunch_if_ready", [completion] { completion(); });
    }

    // By default production owns the runtime and no transition is under way, so a plain production
    // start meets no obstacle.
    OptionalReply ownership = nlohmann::json{{"status", "ok"}, {"channel", "production"}, {"transition_fenced", false}};
    std::function<OptionalReply(int attempt)> acquire = [](int) {
        return OptionalReply(nlohmann::json{{"status", "ok"}, {"channel", "debug"}});
    };
    bool heartbeatRenews = true;
    int acquireAttempts = 0;
    int heartbeats = 0;
    std::vector<std::string> calls;

private:
    // Notes the command at once and leaves the answer to the queue. A completion therefore does
    // not run inside the call that asked, and code relying on an immediate answer fails here.
    void answer(const std::string& command, platform::DispatchQueue::Task task) {
        calls.push_back(command);
        mainQueue_.async(std::move(task));
    }

    platform::DispatchQueue& mainQueue_;
};

// The desktop side: records what the delegate asked for and answers questions as told.
class FakeApplicationShell final : public shell::ApplicationShell {
public:
    void disableRelaunchOnLogin() override { calls.push_back("disableRelaunchOnLogin"); }
    void installStatusItem() override { calls.push_back("installStatusItem"); }
    void acceptReopenRequests() override { calls.push_back("acceptReopenRequests"); }
    void askRunningCopyToReopen() override { calls.push_back("askRunningCopyToReopen"); }
    void scheduleDashboardWindowPresentation() override { calls.push_back("scheduleDashboardWindowPresentation"); }
    void showDashboardWindow() override { calls.push_back("showDashboardWindow"); }
    void hideDashboardWindow(bool animated) override {
        // The two forms get different names, so a test can tell whether the window was hidden with
        // animation.
        calls.push_back(animated ? "hideDashboardWindow(animated)" : "hideDashboardWindow");
    }
    void presentServiceUnavailableAlert(std::function<void(ServiceAlertChoice)> completion) override {
        calls.push_back("presentServiceUnavailableAlert");
        // Answers before returning, so the caller's completion runs while it is still inside this
        // call.
        completion(serviceAlertChoice);
    }
    void openRecoveryApplication() override { calls.push_back("openRecoveryApplication"); }
    // Answers from `quitGuardChoices` at once, or, with `holdQuitGuardAlerts`, leaves the
    // question on screen until the test answers `openQuitGuardAlert`.
    void presentQuitGuardAlert(QuitGuardAlert alert, std::function<void(QuitGuardChoice)> completion) override {
        alerts.push_back(alert);
        calls.push_back("presentQuitGuardAlert");
        // A held question uses up none of the prepared choices; the test supplies the answer
        // itself.
        if (holdQuitGuardAlerts) {
            openQuitGuardAlert = std::move(completion);
            return;
        }
        // With no choice prepared the app keeps running, so an unexpected question does not end
        // it. With quitAnyway as the only entry, the first question gets quitAnyway and a second
        // one keepRunning.
        const auto choice = quitGuardChoices.empty() ? QuitGuardChoice::keepRunning : quitGuardChoices.front();
        // Removed before the completion runs, because that may ask the next question straight away
        // and would otherwise get the same choice again.
        if (!quitGuardChoices.empty()) quitGuardChoices.pop_front();
        completion(choice);
    }
    void withdrawQuitGuardAlert() override {
        calls.push_back("withdrawQuitGuardAlert");
        // The completion is moved aside without being called, so a test can still call it late and
        // check that the answer is ignored.
        withdrawnQuitGuardAlert = std::move(openQuitGuardAlert);
        // A moved-from std::function has no specified content, so it is emptied explicitly; tests
        // can then rely on it being empty once no question is open.
        openQuitGuardAlert = nullptr;
    }
    // Long calls are kept as a set of those still open and do not appear in `calls`. After a
    // balanced run the set is empty.
    void beginLongCall(LongCall call) override { openLongCalls.insert(call); }
    void endLongCall(LongCall call) override { openLongCalls.erase(call); }
    // Only records the status, and the test goes on. An empty value means that no exit was asked
    // for.
    void exitEventLoop(int status) override { exitStatus = status; }

    // Compares the whole name, so "hideDashboardWindow" does not match the animated form.
    bool called(const std::string& name) const {
        for (const auto& call : calls)
            if (call == name) return true;
        return false;
    }

    ServiceAlertChoice serviceAlertChoice = ServiceAlertChoice::close;
    std::deque<QuitGuardChoice> quitGuardChoices;
    bool holdQuitGuardAlerts = false;
    std::function<void(QuitGuardChoice)> openQuitGuardAlert;
    // What a withdrawn question would have said had it been answered after all.
    std::function<void(QuitGuardChoice)> withdrawnQuitGuardAlert;
    std::vector<QuitGuardAlert> alerts;
    std::set<LongCall> openLongCalls;
    std::optional<int> exitStatus;
    std::vector<std::string> calls;
};

// The admitted runtime: counts starts and answers resets as told, through the main queue.
class FakeSavedSettingsRuntime final : public shell::SavedSettingsRuntime {
public:
    explicit FakeSavedSettingsRuntime(platform::DispatchQueue& mainQueue) : mainQueue_(mainQueue) {}

    void startSavedSettingsRuntime() override { ++starts; }
    void resetRuntimeToVanilla(const std::string& reason, std::function<void(bool)> completion) override {
        resetReasons.push_back(reason);
        // The result is taken when the reset is asked for, not when it is delivered, so several
        // resets in flight get their results in the order of the requests. With none prepared, a
        // reset is confirmed.
        const bool confirmed = resetConfirms.empty() ? true : resetConfirms.front();
        if (!resetConfirms.empty()) resetConfirms.pop_front();
        mainQueue_.async([completion, confirmed] { completion(confirmed); });
    }

    int starts = 0;
    std::deque<bool> resetConfirms;
    std::vector<std::string> resetReasons;

private:
    platform::DispatchQueue& mainQueue_;
};

// Describes a machine with its lid open, no virtual or external display and no automation
// permission. Of the calls that change something, those that stop or release are counted, since
// that is what an orderly end has to do.
class FakeKeepAwake final : public controlcore::KeepAwakeRuntime {
public:
    void start(std::int64_t) override {}
    void stop(LidOpenMonitor) override { ++stops; }
    void preventDisplaySleep(bool prevent) override {
        // Only giving up the display lock is counted; taking it leaves no trace.
        if (!prevent) ++displaySleepReleases;
    }
    void updateLidOpenLockMonitoring(bool) override {}
    bool readClamshellClosed() override { return false; }
    void checkSystemEventsAutomationPermission(std::function<void(bool)> completion) override { completion(false); }
    bool hasVirtualDisplay() override { return false; }
    std::set<std::uint32_t> virtualDisplayIDs() override { return {}; }
    void startVirtualDisplay() override {}
    void stopVirtualDisplay(PreferenceMonitor) override { ++virtualDisplayStops; }
    bool hasRealExternalDisplay(const std::set<std::uint32_t>&, bool) override { return false; }
    void releaseShield(const std::string&) override {}

    int stops = 0;
    int displaySleepReleases = 0;
    int virtualDisplayStops = 0;
};

// Answers at once with `mappingsRestore && overridesRestore`, or, while `hold` is set, keeps
// the answer back until the test calls `answer`.
class FakeKeyboard final : public shell::KeyboardSettingsRestoration {
public:
    void restore(std::function<void(bool restored)> done) override {
        ++restores;
        // There is room for one held answer, so a second restore during `hold` replaces the first
        // completion. The attempt is counted either way.
        if (hold) {
            held = std::move(done);
            return;
        }
        done(mappingsRestore && overridesRestore);
    }
    void answer(bool restored) {
        // Taken out and cleared before it is called, because the completion may start another
        // restore that is held again; clearing afterwards would lose that one. With nothing held,
        // the call does nothing.
        auto done = std::move(held);
        held = nullptr;
        if (done) done(restored);
    }

    bool mappingsRestore = true;
    bool overridesRestore = true;
    bool hold = false;
    int restores = 0;
    std::function<void(bool)> held;
};

// A production copy's start and end on these fakes, with no other process alive and none of
// the optional hooks.
inline shell::AppDelegate::Environment plainDelegateEnvironment(
    platform::DispatchQueue& main, shell::InstanceLock& lock, shell::RuntimeConflictReporter& conflicts,
    FakeRuntimeDaemon& daemon, FakeSavedSettingsRuntime& runtime, FakeKeepAwake& keepAwake, FakeKeyboard& keyboard,
    shell::ApplicationShell& shell, const controlcore::AppConsole& console) {
    // The result is a value, so a caller can change single fields before building the delegate, as
    // a test does with the launch options. Designated initialisers must follow the order in which
    // the fields are declared, so a new field has to be inserted at its place.
    return {
        .channel = shell::QuillmarAppChannel::production,
        .launch = {},
        .mainQueue = main,
        .instanceLock = lock,
        .conflicts = conflicts,
        .daemon = daemon,
        .isRunning = [](pid_t) { return false; },
        .runtime = runtime,
        .keepAwake = keepAwake,
        .keyboard = keyboard,
        .shell = shell,
        .console = console,
    };
}

}  // namespace quillmar::testing
