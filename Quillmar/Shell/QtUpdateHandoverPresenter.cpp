/*
 * Shows release notes and the update prompt as message boxes that return at once and answer later
 * through their finished signal. Both are built by makeAlert, which remembers the box in a guarded
 * pointer that clears itself when the box is deleted on closing. A filter on the whole application
 * watches for dialogs being hidden and reports those that were sheets on the dashboard window. The
 * prompt does not check for room itself: canPresentSheet is the question to ask before showing it.
 */
#include "Quillmar/Shell/QtUpdateHandoverPresenter.h"

#include <algorithm>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "Quillmar/UIKit/QtText.h"

namespace quillmar::shell {
namespace {

using uikit::qt;

// A sheet may be parented to a widget deep inside the window, so the parent's top-level window is
// compared, not the parent itself.
bool isSheetOn(const QWidget& dialog, const QWidget* window) {
    return window != nullptr && dialog.windowModality() == Qt::WindowModal && dialog.parentWidget() != nullptr &&
           dialog.parentWidget()->window() == window;
}

}  // namespace

QtUpdateHandoverPresenter::QtUpdateHandoverPresenter(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
    qApp->installEventFilter(this);
}

QtUpdateHandoverPresenter::~QtUpdateHandoverPresenter() {
    // The filter goes first, so the hiding of an alert deleted on the next line is not reported as
    // a sheet that ended. The application object may already be gone here.
    if (qApp) qApp->removeEventFilter(this);
    if (alert_) delete alert_.data();
}

void QtUpdateHandoverPresenter::showDashboardWindow() {
    // Showing comes before the lookup, because the window may not exist until it is first shown.
    if (env_.showDashboardWindow) env_.showDashboardWindow();
    if (QWidget* window = env_.dashboardWindow ? env_.dashboardWindow() : nullptr) window->activateWindow();
}

bool QtUpdateHandoverPresenter::canPresentSheet() const {
    const QWidget* window = env_.dashboardWindow ? env_.dashboardWindow() : nullptr;
    if (!window || !window->isVisible() || window->isMinimized()) return false;
    // Any active modal dialog blocks a sheet, even one that does not belong to the dashboard
    // window. The search below adds visible sheets on this window, including those parented to
    // nested widgets.
    if (QApplication::activeModalWidget() != nullptr) return false;
    const auto dialogs = window->findChildren<QDialog*>();
    return std::none_of(dialogs.begin(), dialogs.end(),
                        [window](const QDialog* dialog) { return dialog->isVisible() && isSheetOn(*dialog, window); });
}

QMessageBox* QtUpdateHandoverPresenter::makeAlert(QWidget* parent, const std::string& title, const std::string& text) {
    auto* box = new QMessageBox(parent);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(env_.windowTitle);
    // Release notes and the versions text come from files and the network: shown as written,
    // never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(qt(title));
    box->setInformativeText(qt(text));
    // The label exists only once a non-empty informative text has been set, so the lookup must
    // follow that call and may find nothing.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAccessibleName(qt(title));
    alert_ = box;
    return box;
}

void QtUpdateHandoverPresenter::showReleaseNotes(const std::string& title, const std::string& text,
                                                 const std::string& closeLabel, std::function<void()> onClosed) {
    QWidget* window = env_.dashboardWindow ? env_.dashboardWindow() : nullptr;
    // A hidden dashboard window is not used as parent; the notes then stand as a window of their
    // own.
    auto* box = makeAlert(window && window->isVisible() ? window : nullptr, title, text);
    box->setObjectName(QStringLiteral("update-release-notes"));
    box->setWindowModality(Qt::ApplicationModal);
    auto* close = box->addButton(qt(closeLabel), QMessageBox::AcceptRole);
    box->setDefaultButton(close);
    box->setEscapeButton(close);
    connect(box, &QMessageBox::finished, this, [onClosed = std::move(onClosed)] {
        if (onClosed) onClosed();
    });
    box->show();
    box->raise();
    box->activateWindow();
}

void QtUpdateHandoverPresenter::showUpdatePrompt(const std::string& title, const std::string& text,
                                                 const std::string& install, const std::string& later,
                                                 std::function<void(bool install)> onResponse) {
    QWidget* window = env_.dashboardWindow ? env_.dashboardWindow() : nullptr;
    auto* box = makeAlert(window, title, text);
    box->setObjectName(QStringLiteral("update-prompt"));
    box->setWindowModality(Qt::WindowModal);
    auto* installButton = box->addButton(qt(install), QMessageBox::AcceptRole);
    auto* laterButton = box->addButton(qt(later), QMessageBox::RejectRole);
    box->setDefaultButton(installButton);
    box->setEscapeButton(laterButton);
    // Only a click on the install button answers true; Escape counts as the later button and gives
    // false. The box can still be read here because deletion on close is deferred to the event
    // loop.
    connect(box, &QMessageBox::finished, this, [box, installButton, onResponse = std::move(onResponse)] {
        if (onResponse) onResponse(box->clickedButton() == installButton);
    });
    box->show();
    box->raise();
    box->activateWindow();
}

bool QtUpdateHandoverPresenter::eventFilter(QObject* watched, QEvent* event) {
    // Every event of the application passes through here, so the cheap tests come first. The
    // filter returns false on all paths, which lets each event go on to its receiver.
    if (event->type() != QEvent::Hide || !watched->isWidgetType()) return false;
    const auto* dialog = qobject_cast<QDialog*>(watched);
    const QWidget* window = env_.dashboardWindow ? env_.dashboardWindow() : nullptr;
    if (dialog && isSheetOn(*dialog, window) && env_.sheetDidEnd) env_.sheetDidEnd();
    return false;
}

}  // namespace quillmar::shell
