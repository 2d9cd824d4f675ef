#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Quillmar/Base/Published.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Shell/ApplicationShell.h"
#include "Quillmar/Shell/DaemonOutageNotice.h"
#include "Quillmar/Shell/PageCatalogue.h"
#include "Quillmar/Shell/QuillmarAppChannel.h"
#include "Quillmar/Shell/QuillmarOnboardingGate.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/HostRoot.h"

class QMessageBox;

namespace quillmar::shell {

class AppDelegate;
class DashboardWindow;
class ProgressPanel;
class ReopenChannel;
class StatusItem;

// The desktop side of the app on Qt Widgets: the status item, the dashboard window (made on
// its first show), the alerts and the progress panel. Nothing here waits: alerts are
// application-modal windows that answer through their completions.
class QtApplicationShell final : public QObject, public ApplicationShell {
    Q_OBJECT

public:
    static constexpr int kProgressDelayMilliseconds = 300;
    static constexpr const char* kRecoveryProgram =
        "/Applications/Quillmar-Recovery.app/Contents/MacOS/QuillmarRecovery";

    struct Environment {
        QuillmarAppChannel channel = QuillmarAppChannel::production;
        platform::HostRoot root;
        platform::DefaultsStore& defaults;
        const l10n::Localizer& localizer;
        // The window's texts and hardware profile; asked for when the window is first made,
        // which is after the runtime started.
        std::function<const uikit::KitEnvironment&()> kit;
        const PageCatalogue& pages;
        std::filesystem::path reopenSocket;
        // Whether this desktop has a status area; the desktop's own answer when empty.
        std::function<bool()> statusAreaAvailable;
        // What the onboarding gate in front of the window's content works with; asked for when
        // the window is first made. Empty, or nothing returned: no onboarding.
        std::function<std::optional<QuillmarOnboardingGate::Environment>()> onboarding;
        // The start-up prompt's request to install an update, which shows the settings page.
        const base::Published<bool>* installationRequested = nullptr;
        // The daemon outage notice above every page; asked for when the window is first made.
        // Empty, or nothing returned: no notice.
        std::function<const DaemonOutageNotice*()> outageNotice{};
        // The sidebar's eject button: safe departure. Empty: the button is disabled.
        std::function<void()> ejectAll{};
        // What this start hands the running copy with its knock; once this copy runs, it serves
        // the request itself.
        std::string reopenRequest{};
        // A knock's (or this start's) request to rename one item, unchecked. Empty: refused.
        std::function<void(const std::string& item)> renameItem{};
    };

    explicit QtApplicationShell(Environment environment, QObject* parent = nullptr);
    ~QtApplicationShell() override;

    // The delegate the status item's quit and a reopen go to.
    void setDelegate(AppDelegate* delegate) { delegate_ = delegate; }

    // ApplicationShell.
    void disableRelaunchOnLogin() override;
    void installStatusItem() override;
    void acceptReopenRequests() override;
    void askRunningCopyToReopen() override;
    void scheduleDashboardWindowPresentation() override;
    void showDashboardWindow() override;
    void hideDashboardWindow(bool animated) override;
    void presentServiceUnavailableAlert(std::function<void(ServiceAlertChoice)> completion) override;
    void openRecoveryApplication() override;
    void presentQuitGuardAlert(QuitGuardAlert alert, std::function<void(QuitGuardChoice)> completion) override;
    void withdrawQuitGuardAlert() override;
    void beginLongCall(LongCall call) override;
    void endLongCall(LongCall call) override;
    void exitEventLoop(int status) override;

    void toggleDashboardWindow();

    // Null until the first show.
    DashboardWindow* dashboardWindow() const { return window_.get(); }
    StatusItem* statusItem() const { return statusItem_.get(); }
    ProgressPanel* progressPanel() const { return progress_.get(); }
    // The alert on screen, if any.
    QMessageBox* currentAlert() const { return alert_; }

    // The language stored under "selectedLanguage" ("en" when unset).
    std::string storedLanguage() const;

signals:
    void firstFramePainted();
    void contentPainted();

private:
    DashboardWindow& window();
    std::string text(std::string_view key) const;
    QMessageBox* makeAlert(const QString& message, const QString& informative);
    void showProgressPanel();

    Environment env_;
    AppDelegate* delegate_ = nullptr;
    std::unique_ptr<DashboardWindow> window_;
    std::unique_ptr<StatusItem> statusItem_;
    std::unique_ptr<ProgressPanel> progress_;
    void serveReopenRequest(const std::string& request);

    std::unique_ptr<ReopenChannel> reopen_;
    // A second start's knock still on its way: the exit waits for it (and for no more than
    // kKnockWaitMilliseconds), or the running copy never hears the request.
    static constexpr int kKnockWaitMilliseconds = 5000;
    bool knocking_ = false;
    std::optional<int> exitAfterKnock_;
    QPointer<QMessageBox> alert_;
    QPointer<QMessageBox> quitGuardAlert_;
    std::set<LongCall> longCalls_;
    QTimer progressDelay_;
};

}  // namespace quillmar::shell
