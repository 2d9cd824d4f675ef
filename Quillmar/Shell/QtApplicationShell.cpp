/*
 * Carries out on Qt what the app's start, window, alerts and quit need, and leaves decisions about
 * termination and reopening to delegate_. The window, the status item, the reopen channel and the
 * progress panel are made on first need and then kept. Alerts return at once and hand the answer
 * to a completion later, so no caller is held in a nested event loop. Long daemon calls are
 * counted in and out as a set, which drives one shared progress panel.
 */
#include "Quillmar/Shell/QtApplicationShell.h"

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSessionManager>
#include <QSystemTrayIcon>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/L10n/L10n.h"
#include "Quillmar/Shell/AppDelegate.h"
#include "Quillmar/Shell/AppLaunchOptions.h"
#include "Quillmar/Shell/AppTheme.h"
#include "Quillmar/Shell/DashboardWindow.h"
#include "Quillmar/Shell/ProgressPanel.h"
#include "Quillmar/Shell/QuillmarRuntimeEnvironment.h"
#include "Quillmar/Shell/ReopenChannel.h"
#include "Quillmar/Shell/StatusItem.h"
#include "Quillmar/UIKit/QtText.h"

namespace quillmar::shell {
namespace {

// The quit guard's texts are fixed, whatever the interface language.
constexpr const char* kKeyboardRestoreFailed = "키보드 설정 복원을 확인하지 못했습니다";
constexpr const char* kKeyboardRestoreFailedDetail = "키보드 설정을 보존한 채 종료를 중단했습니다. 다시 시도해 주세요.";
constexpr const char* kVanillaResetFailed = "기본 상태 복귀를 확인하지 못했습니다";
constexpr const char* kVanillaResetFailedDetail =
    "안전을 위해 완전종료를 중단했습니다. 백그라운드 서비스 연결을 확인한 뒤 다시 시도해 주세요. 저장된 설정은 "
    "삭제하지 않았습니다.";
constexpr const char* kConfirm = "확인";
// The way out a failed guard still leaves (the guard alone would keep the app from quitting).
constexpr const char* kQuitAnywayKey = "quit_guard.quit_anyway";

struct LongCallText {
    ApplicationShell::LongCall call;
    const char* key;
};
// showProgressPanel looks its text up here; a LongCall without an entry would leave the panel with
// the message it had before.
constexpr LongCallText kLongCallTexts[] = {
    {ApplicationShell::LongCall::debugRuntimeAcquisition, "progress.debug_runtime_acquisition"},
    {ApplicationShell::LongCall::keyboardRestore, "progress.keyboard_restore"},
    {ApplicationShell::LongCall::vanillaReset, "progress.vanilla_reset"},
};

using uikit::qt;

}  // namespace

QtApplicationShell::QtApplicationShell(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
    // One timeout for each start: beginLongCall starts the delay and endLongCall stops it once no
    // call is left.
    progressDelay_.setSingleShot(true);
    progressDelay_.setInterval(kProgressDelayMilliseconds);
    connect(&progressDelay_, &QTimer::timeout, this, [this] { showProgressPanel(); });
}

QtApplicationShell::~QtApplicationShell() {
    // An alert made while no window was visible has no parent, so nothing else would delete it.
    // One that has the window as parent goes here too, before the window_ member is destroyed.
    if (alert_) delete alert_.data();
}

std::string QtApplicationShell::storedLanguage() const {
    // Asked anew for each text; the window and the status item get this method as a callback, so
    // they need no notice when the language changes.
    return l10n::L10n::selectedLanguage(env_.defaults);
}

std::string QtApplicationShell::text(std::string_view key) const {
    return env_.localizer.tr(key, storedLanguage());
}

// --- Start. ---

void QtApplicationShell::disableRelaunchOnLogin() {
    // The session restores the apps that ran at log-out; this copy starts through its own
    // login item instead, so the session must not start it a second time.
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [](QSessionManager& manager) { manager.setRestartHint(QSessionManager::RestartNever); });
    // Set at this request as well, so that the hint holds whichever of the two the session makes.
    connect(qApp, &QGuiApplication::saveStateRequest, this,
            [](QSessionManager& manager) { manager.setRestartHint(QSessionManager::RestartNever); });
}

void QtApplicationShell::installStatusItem() {
    if (statusItem_) return;
    statusItem_ = std::make_unique<StatusItem>(StatusItem::Environment{
        .channel = env_.channel,
        .localizer = env_.localizer,
        .language = [this] { return storedLanguage(); },
        .toggleWindow = [this] { toggleDashboardWindow(); },
        .showWindow = [this] { showDashboardWindow(); },
        .hideWindow = [this] { hideDashboardWindow(true); },
        .quit =
            [this] {
                // delegate_ is tested when the user quits, not when the item is made, so the
                // delegate may be set later.
                if (delegate_) delegate_->requestTermination(AppDelegate::TerminationRequest::interactive);
            },
    });
    const bool available =
        env_.statusAreaAvailable ? env_.statusAreaAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
    // statusItem_ stays set even when the installation fails. That is why the window's
    // closingQuits asks isInstalled() as well as testing the pointer.
    if (!statusItem_->installStatusItem(available)) {
        // Without the status item's menu, the window is the only way to quit.
        controlcore::AppConsole::standard().print(
            "Quillmar: this desktop has no status area; start Quillmar again to bring its window forward");
    }
}

void QtApplicationShell::acceptReopenRequests() {
    if (reopen_) return;
    reopen_ = std::make_unique<ReopenChannel>(env_.reopenSocket);
    reopen_->listen([this](const std::string& request) { serveReopenRequest(request); });
    // A start that asked for something while no copy ran asks itself.
    if (!env_.reopenRequest.empty()) {
        // Put off to the next pass of the event loop, so the caller finishes its own start first.
        // The request is copied into the callback.
        QTimer::singleShot(0, this, [this, request = env_.reopenRequest] { serveReopenRequest(request); });
    }
}

void QtApplicationShell::serveReopenRequest(const std::string& request) {
    // An empty request is a plain second start and means "come forward". Anything else must parse
    // as a rename, or it is reported and dropped.
    if (request.empty()) {
        if (delegate_) delegate_->applicationShouldHandleReopen();
        return;
    }
    if (const auto item = AppLaunchOptions::renameItemOf(request)) {
        controlcore::AppConsole::standard().print("Quillmar: the file manager asked for a rename");
        if (env_.renameItem) env_.renameItem(*item);
        return;
    }
    controlcore::AppConsole::standard().print("Quillmar: a second start asked for something this copy does not know");
}

void QtApplicationShell::askRunningCopyToReopen() {
    // Set before the knock, so that a completion arriving at once would still leave it false.
    // While it is true, exitEventLoop holds the exit back.
    knocking_ = true;
    ReopenChannel::knock(env_.reopenSocket, env_.reopenRequest, [this] {
        knocking_ = false;
        // Present if exitEventLoop was called during the knock; the exit it put off happens here
        // with the status it was given.
        if (exitAfterKnock_) QCoreApplication::exit(*exitAfterKnock_);
    });
}

// --- The window. ---

DashboardWindow& QtApplicationShell::window() {
    if (window_) return *window_;
    // Whatever can change after this point is passed as a callback: the language, whether closing
    // quits, the delegate. env_.kit is called without a test and must be set, while outageNotice
    // and onboarding may be empty.
    window_ = std::make_unique<DashboardWindow>(
        DashboardWindow::Environment{
            .channel = env_.channel,
            .defaults = env_.defaults,
            .localizer = env_.localizer,
            .language = [this] { return storedLanguage(); },
            .closingQuits = [this] { return !statusItem_ || !statusItem_->isInstalled(); },
            .quit =
                [this] {
                    if (delegate_) delegate_->requestTermination(AppDelegate::TerminationRequest::interactive);
                },
        },
        MainSplitView::Environment{
            .kit = env_.kit(),
            .pages = env_.pages,
            .channel = env_.channel,
            .closeLanguage = [this] { return storedLanguage(); },
            .sidebarActions = {.ejectAll = env_.ejectAll,
                               .closeWindow =
                                   [this] {
                                       if (window_) window_->closeDashboardWindow();
                                   }},
            .installationRequested = env_.installationRequested,
            .outageNotice = env_.outageNotice ? env_.outageNotice() : nullptr,
        },
        env_.onboarding ? env_.onboarding() : std::nullopt);
    connect(window_.get(), &DashboardWindow::firstFramePainted, this, &QtApplicationShell::firstFramePainted);
    connect(window_.get(), &DashboardWindow::contentPainted, this, &QtApplicationShell::contentPainted);
    return *window_;
}

void QtApplicationShell::scheduleDashboardWindowPresentation() {
    showDashboardWindow();
    // A desktop that is still settling (a login start) may not show a window asked for too
    // early; these later looks bring it up if it is not there.
    for (const int delay : {0, 250, 750}) {
        // The timers all start now, so the looks come about 0, 250 and 750 ms after this call, not
        // one after another. With this object as context, they are dropped if it is destroyed.
        QTimer::singleShot(delay, this, [this] {
            if (window_) window_->showDashboardWindowIfMissing();
        });
    }
}

void QtApplicationShell::showDashboardWindow() {
    auto& shown = window();
    // Before the window is shown, so that it does not appear in another theme first.
    shown.rootView()->applyAppTheme(AppTheme::stored(env_.defaults));
    shown.showDashboardWindow();
    if (delegate_) delegate_->dashboardWindowDidShow();
}

void QtApplicationShell::hideDashboardWindow(bool animated) {
    if (window_) window_->hideDashboardWindow(animated);
}

void QtApplicationShell::toggleDashboardWindow() {
    if (!window_) {
        showDashboardWindow();
        return;
    }
    // A toggle during the show or hide animation is ignored instead of reversing it halfway.
    if (window_->isDashboardTransitioning()) return;
    // A minimised window can still count as visible to Qt, so it is tested separately; a toggle
    // then brings it back instead of hiding it.
    if (!window_->isVisible() || window_->isMinimized()) {
        showDashboardWindow();
        return;
    }
    window_->hideDashboardWindow(true);
}

// --- Alerts. ---

QMessageBox* QtApplicationShell::makeAlert(const QString& message, const QString& informative) {
    // With the window hidden or not yet made, the alert stands as a window of its own.
    QWidget* parent = window_ && window_->isVisible() ? window_.get() : nullptr;
    auto* box = new QMessageBox(parent);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(qt(QuillmarRuntimeEnvironment::productName(env_.channel)));
    // Pack texts are anyone's to edit: they are shown as written, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setInformativeText(informative);
    // The box's text format does not reach the informative label, which has to be found by Qt's
    // internal name. Qt makes that label when the informative text is set, so this must come after
    // it.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
    }
    box->setWindowModality(Qt::ApplicationModal);
    // The box deletes itself once closed, so callers must not keep a plain pointer to it beyond
    // the answer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAccessibleName(message);
    alert_ = box;
    return box;
}

void QtApplicationShell::presentServiceUnavailableAlert(std::function<void(ServiceAlertChoice)> completion) {
    auto* box = makeAlert(qt(text("startup.service.unavailable")), qt(text("startup.service.recovery_help")));
    auto* openRecovery = box->addButton(qt(text("startup.service.open_recovery")), QMessageBox::AcceptRole);
    auto* close = box->addButton(qt(text("startup.service.close")), QMessageBox::RejectRole);
    box->setDefaultButton(openRecovery);
    box->setEscapeButton(close);
    // Any end other than the recovery button counts as close, Escape included.
    connect(box, &QMessageBox::finished, this, [box, openRecovery, completion = std::move(completion)] {
        completion(box->clickedButton() == openRecovery ? ServiceAlertChoice::openRecovery : ServiceAlertChoice::close);
    });
    box->show();
    box->raise();
    box->activateWindow();
}

void QtApplicationShell::openRecoveryApplication() {
    const auto program = env_.root.resolve(kRecoveryProgram);
    // Started detached, so the recovery app goes on after this one quits. A failure is printed to
    // the console and not reported to the caller.
    if (::access(program.c_str(), X_OK) != 0 ||
        !QProcess::startDetached(qt(program.string()), {}, QString(), nullptr)) {
        controlcore::AppConsole::standard().print("Quillmar: the recovery app could not be opened at " +
                                                  program.string());
    }
}

void QtApplicationShell::presentQuitGuardAlert(QuitGuardAlert alert, std::function<void(QuitGuardChoice)> completion) {
    const bool keyboard = alert == QuitGuardAlert::keyboardRestoreFailed;
    auto* box = makeAlert(QString::fromUtf8(keyboard ? kKeyboardRestoreFailed : kVanillaResetFailed),
                          QString::fromUtf8(keyboard ? kKeyboardRestoreFailedDetail : kVanillaResetFailedDetail));
    auto* stay = box->addButton(QString::fromUtf8(kConfirm), QMessageBox::AcceptRole);
    auto* quit = box->addButton(qt(text(kQuitAnywayKey)), QMessageBox::DestructiveRole);
    // Both Enter and Escape keep the app running; quitting despite the failed guard takes a
    // deliberate choice of the other button.
    box->setDefaultButton(stay);
    box->setEscapeButton(stay);
    // The context object matters: withdrawQuitGuardAlert cuts this connection by naming it as the
    // receiver.
    connect(box, &QMessageBox::finished, this, [box, quit, completion = std::move(completion)] {
        completion(box->clickedButton() == quit ? QuitGuardChoice::quitAnyway : QuitGuardChoice::keepRunning);
    });
    quitGuardAlert_ = box;
    box->show();
    box->raise();
    box->activateWindow();
}

void QtApplicationShell::withdrawQuitGuardAlert() {
    if (!quitGuardAlert_) return;
    // Closed without an answer: nothing may read its closing as the user's choice.
    quitGuardAlert_->disconnect(this);
    // The completion is not called after this, so whoever withdraws the alert must settle the
    // pending quit itself.
    quitGuardAlert_->close();
}

// --- Progress. ---

void QtApplicationShell::beginLongCall(LongCall call) {
    // A second call begun while the delay runs does not restart it, so the wait is measured from
    // the first.
    longCalls_.insert(call);
    // A quick answer shows nothing; only a wait the user would notice gets the panel.
    if (!progressDelay_.isActive() && !(progress_ && progress_->isVisible())) progressDelay_.start();
}

void QtApplicationShell::endLongCall(LongCall call) {
    longCalls_.erase(call);
    if (!longCalls_.empty()) {
        // Another call still runs, so a visible panel changes to its text. If the delay has not
        // ended yet, it goes on for the remaining call.
        if (progress_ && progress_->isVisible()) showProgressPanel();
        return;
    }
    // Both steps are needed: the delay may still be running, or the panel may already be up.
    progressDelay_.stop();
    if (progress_) progress_->hide();
}

void QtApplicationShell::showProgressPanel() {
    if (longCalls_.empty()) return;
    if (!progress_) progress_ = std::make_unique<ProgressPanel>();
    // With several calls under way, the last in the set's order gives the text, which need not be
    // the one begun last.
    const LongCall call = *longCalls_.rbegin();
    for (const auto& entry : kLongCallTexts) {
        if (entry.call == call) progress_->setMessage(text(entry.key));
    }
    progress_->show();
}

void QtApplicationShell::exitEventLoop(int status) {
    // Leaving at once would cut off a knock on the running copy. The exit therefore waits for the
    // knock's completion or for the time limit, whichever comes first, and both use the same
    // status.
    if (!knocking_) {
        QCoreApplication::exit(status);
        return;
    }
    exitAfterKnock_ = status;
    QTimer::singleShot(kKnockWaitMilliseconds, this, [status] { QCoreApplication::exit(status); });
}

}  // namespace quillmar::shell
