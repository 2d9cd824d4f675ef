#pragma once

#include <functional>

namespace quillmar::shell {

// What the app's delegate asks of the desktop side: the status item, the dashboard window,
// the few questions it puts to the user, and leaving the event loop. All on the main thread;
// every question answers through its completion, never by blocking.
class ApplicationShell {
public:
    enum class ServiceAlertChoice { openRecovery, close };
    enum class QuitGuardAlert { keyboardRestoreFailed, vanillaResetFailed };
    enum class QuitGuardChoice { keepRunning, quitAnyway };
    // Exchanges that may take long enough to deserve a sign of life.
    enum class LongCall { debugRuntimeAcquisition, keyboardRestore, vanillaReset };

    virtual ~ApplicationShell() = default;

    // Asks the session not to start the app again by itself at the next login.
    virtual void disableRelaunchOnLogin() = 0;
    // Once; a second call does nothing.
    virtual void installStatusItem() = 0;
    // From now on a second launch of this copy brings the window forward.
    virtual void acceptReopenRequests() = 0;
    // This is that second launch: the running copy is asked to come forward.
    virtual void askRunningCopyToReopen() = 0;
    virtual void scheduleDashboardWindowPresentation() = 0;
    virtual void showDashboardWindow() = 0;
    virtual void hideDashboardWindow(bool animated) = 0;

    virtual void presentServiceUnavailableAlert(std::function<void(ServiceAlertChoice)> completion) = 0;
    virtual void openRecoveryApplication() = 0;
    virtual void presentQuitGuardAlert(QuitGuardAlert alert, std::function<void(QuitGuardChoice)> completion) = 0;
    // Takes the quit guard's question off the screen unanswered; its completion never runs.
    virtual void withdrawQuitGuardAlert() = 0;

    virtual void beginLongCall(LongCall call) = 0;
    virtual void endLongCall(LongCall call) = 0;

    virtual void exitEventLoop(int status) = 0;
};

}  // namespace quillmar::shell
