#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/KeepAwakeRuntime.h"
#include "Quillmar/Shell/ApplicationShell.h"
#include "Quillmar/Shell/DebugRuntimeAcquisition.h"
#include "Quillmar/Shell/DebugRuntimeHeartbeat.h"
#include "Quillmar/Shell/InstanceLock.h"
#include "Quillmar/Shell/KeyboardSettingsRestoration.h"
#include "Quillmar/Shell/QuillmarAppChannel.h"
#include "Quillmar/Shell/RuntimeConflictReporter.h"
#include "Quillmar/Shell/RuntimeDaemon.h"
#include "Quillmar/Shell/SavedSettingsRuntime.h"
#include "Quillmar/Shell/UpdateHandover.h"
#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::shell {

class ProductionLaunchWatcher;

// The app's spine: decides at start whether this copy may run at all (one copy per user and
// channel, and one channel on the hardware at a time), starts what an admitted copy runs, and
// on every way out first hands the hardware back and then releases what the start took.
//
// Everything runs on the main queue. The daemon exchanges of start and end run off it and
// continue here when they answer, so the interface never waits on the socket.
class AppDelegate {
public:
    struct LaunchOptions {
        // "--background-status-only": the status item only, no window at start.
        bool backgroundStatusOnly = false;
        // The production copy installed where it belongs (so the session may not restart it).
        bool canonicalProductionBundle = false;
        // This start carries a request for the running copy (the file manager's rename): when a
        // copy runs, it is handed over and this one leaves without the "already running" notice.
        bool handsOverRequest = false;
    };

    // How a way out may proceed: a user asked (the guard may ask back and be told to stay), or
    // nobody is there to answer (the session ends, a signal, a refused start).
    enum class TerminationRequest { interactive, unattended };

    enum class Phase { notStarted, starting, running, terminating, terminated };

    struct Environment {
        QuillmarAppChannel channel;
        LaunchOptions launch;
        platform::DispatchQueue& mainQueue;
        InstanceLock& instanceLock;
        RuntimeConflictReporter& conflicts;
        RuntimeDaemon& daemon;
        // Whether a process with this id still runs (for a debug lease left behind).
        std::function<bool(pid_t)> isRunning;
        SavedSettingsRuntime& runtime;
        controlcore::KeepAwakeRuntime& keepAwake;
        KeyboardSettingsRestoration& keyboard;
        ApplicationShell& shell;
        // The debug copy's watch for production copies that start while it runs; may be null.
        ProductionLaunchWatcher* productionLaunches = nullptr;
        // The production copy's start makes launch at login match the user's stored choice; it
        // returns at once (the entry is written on a work queue).
        std::function<void()> repairLaunchAtLogin = nullptr;
        // The production copy's hand-over of an installed update; may be null.
        UpdateHandover* updateHandover = nullptr;
        // The production copy's one check for a newer release; `ready` when one waits.
        std::function<void(std::function<void()> ready)> checkForUpdateOnce = nullptr;
        // The usage telemetry's start, once the saved settings run, and its end, before anything
        // else of the way out (it saves its final records); either may be null.
        std::function<void()> startActivityTelemetry = nullptr;
        std::function<void()> terminateActivityTelemetry = nullptr;
        // The product utilities hand back what they changed (keyboards, mice, displays, audio)
        // once the way out is decided; may be null.
        std::function<void()> stopProductUtilities = nullptr;
        const controlcore::AppConsole& console = controlcore::AppConsole::standard();
        // Production: calls `answered` on the main queue each time quillmar-node is found
        // answering after it was not (the app's own exchanges notice it); the returned
        // subscription ends the watch. Absent: a start without the daemon is refused.
        std::function<base::Subscription(std::function<void()> answered)> watchDaemonAnswers = nullptr;
    };

    // Exit statuses: a copy that was not allowed to run says so to whoever started it.
    static constexpr int kExitNormal = 0;
    static constexpr int kExitRefused = 1;

    // The texts of the refusals; fixed, whatever the interface language.
    static constexpr const char* kAlreadyRunningMessage = "Quillmar이 이미 실행 중입니다.";
    static constexpr const char* kAlreadyRunningDetail = "동시에 두 앱이 제어하지 않도록 중복 실행을 취소했습니다.";
    static constexpr const char* kDebugDeniedMessage = "Quillmar 실행권을 가져오지 못했습니다.";
    static constexpr const char* kDebugDeniedDetail = "정식 Quillmar을 종료한 뒤 Debug를 다시 실행해 주십시오.";
    static constexpr const char* kTerminateReason = "app-terminate";
    // How long the quit waits for the keyboards to be put back before it takes them as not
    // put back (a display server that stopped answering) and asks as for a refusal.
    static constexpr platform::Clock::Duration kKeyboardRestoreDeadline = std::chrono::seconds(10);

    explicit AppDelegate(Environment environment);
    ~AppDelegate();

    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The running delegate, for code that must reach it without owning it; null before the
    // start and after the delegate is gone.
    static AppDelegate* shared();

    // The start-up sequence; returns at once, the rest follows as the daemon answers.
    void applicationDidFinishLaunching();
    // The user started this copy again while it runs: the window comes forward.
    void applicationShouldHandleReopen();
    // The dashboard window was shown: release notes of an update may now be due.
    void dashboardWindowDidShow();
    // A sheet on the dashboard window ended: a waiting update prompt may follow.
    void dashboardSheetDidEnd();
    // Every way out: the quit guard, then the final clean-up, then the event loop ends.
    void requestTermination(TerminationRequest request);

    Phase phase() const { return phase_; }
    bool runtimeReadyForTermination() const { return runtimeReadyForTermination_; }
    bool debugRuntimeAcquired() const { return debugRuntimeAcquired_; }
    const DebugRuntimeHeartbeat& debugHeartbeat() const { return heartbeat_; }

    // The production copy runs without having been admitted: the daemon has not answered yet.
    bool awaitingDaemon() const { return daemonWatch_.has_value(); }

private:
    using Anchor = base::WeakAnchor<AppDelegate>;

    bool isDebug() const { return env_.channel == QuillmarAppChannel::debug; }
    void prepareRuntimeOwnership();
    void prepareProductionRuntimeOwnership();
    void prepareDebugRuntimeOwnership();
    void refuseStart(const std::string& message, const std::string& detail);
    void continueAfterAdmission();
    // Without the daemon the app opens all the same (the workbench needs no daemon, and the
    // hardware pages say why they show nothing); it is admitted once the daemon answers.
    void continueWithoutDaemon();
    void admitOnceDaemonAnswers();
    UpdateHandover* updateHandover() const { return isDebug() ? nullptr : env_.updateHandover; }
    void stopKeepAwakeRuntime();

    // Where a way out stands: what the guard still waits for.
    enum class QuitStage { none, restoringKeyboard, askingAboutKeyboard, resetting, askingAboutReset };

    void restoreKeyboardThenReset();
    void keyboardRestored(std::uint64_t attempt, bool restored);
    void resetThenTerminate();
    void askQuitGuard(ApplicationShell::QuitGuardAlert alert, QuitStage stage,
                      std::function<void(AppDelegate&)> quitAnyway);
    void becomeUnattended();
    void applicationWillTerminate();
    void finish();

    Environment env_;
    DebugRuntimeAcquisition acquisition_;
    DebugRuntimeHeartbeat heartbeat_;
    Phase phase_ = Phase::notStarted;
    bool runtimeReadyForTermination_ = false;
    bool debugRuntimeAcquired_ = false;
    bool refused_ = false;
    // While the daemon has not admitted this copy: the watch for its answer.
    std::optional<base::Subscription> daemonWatch_;
    bool admissionPending_ = false;
    // A way out is under way (the guard waits for the daemon or the user). Another request
    // joins it; an unattended one (the session ends) overrules a question left to the user.
    bool terminationInProgress_ = false;
    TerminationRequest terminationRequest_ = TerminationRequest::interactive;
    QuitStage quitStage_ = QuitStage::none;
    // Tells the answer to the guard's current question from one to a question withdrawn.
    std::uint64_t quitQuestion_ = 0;
    // Tells the keyboards' answer (or its deadline) to the restore under way from a late one.
    std::uint64_t keyboardRestore_ = 0;
    Anchor anchor_{this};
};

}  // namespace quillmar::shell
