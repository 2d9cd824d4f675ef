#include "Quillmar/Shell/DashboardWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "Quillmar/Shell/QuillmarRuntimeEnvironment.h"
#include "Quillmar/Shell/WindowPlacement.h"
#include "Quillmar/UIKit/PendingLayouts.h"

namespace quillmar::shell {
namespace {

// Moves and resizes come in bursts while the user drags; the frame is written once it settles.
constexpr int kAutosaveDelayMilliseconds = 500;

// The note a window posts itself when its first frame has been painted.
QEvent::Type firstFrameEvent() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

WindowPlacement::Rect toRect(const QRect& rect) {
    return {.x = rect.x(), .y = rect.y(), .width = rect.width(), .height = rect.height()};
}

QRect toQRect(const WindowPlacement::Rect& rect) {
    return QRect(rect.x, rect.y, rect.width, rect.height);
}

}  // namespace

DashboardWindow::DashboardWindow(Environment environment, MainSplitView::Environment content,
                                 std::optional<QuillmarOnboardingGate::Environment> onboarding)
    : QWidget(nullptr, Qt::Window), env_(std::move(environment)) {
    setObjectName(QString::fromLatin1(kIdentifier));
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rootView_ = new QuillmarRootView(std::move(content), std::move(onboarding));
    layout->addWidget(rootView_);
    // The look it was made with now covers the window too.
    rootView_->applyAppTheme(rootView_->appTheme());
    setMinimumSize(WindowPlacement::kMinimumWidth, WindowPlacement::kMinimumHeight);
    resize(WindowPlacement::kDefaultWidth, WindowPlacement::kDefaultHeight);

    // The quit shortcut hides the window; the app keeps running in the status item. Ctrl+Q
    // also where the desktop's key scheme names no quit key.
    closeCommand_ = new QAction(this);
    QList<QKeySequence> shortcuts = QKeySequence::keyBindings(QKeySequence::Quit);
    const QKeySequence controlQ(Qt::CTRL | Qt::Key_Q);
    if (!shortcuts.contains(controlQ)) shortcuts.append(controlQ);
    closeCommand_->setShortcuts(shortcuts);
    closeCommand_->setShortcutContext(Qt::WindowShortcut);
    connect(closeCommand_, &QAction::triggered, this, [this] { closeDashboardWindow(); });
    addAction(closeCommand_);

    autosave_.setSingleShot(true);
    autosave_.setInterval(kAutosaveDelayMilliseconds);
    connect(&autosave_, &QTimer::timeout, this, [this] {
        if (isVisible()) saveFrame();
    });
    configureDashboardWindow();
    QCoreApplication::instance()->installEventFilter(this);
}

DashboardWindow::~DashboardWindow() {
    if (fade_) fade_->stop();
}

void DashboardWindow::configureDashboardWindow() {
    const QString name = QString::fromStdString(QuillmarRuntimeEnvironment::productName(env_.channel));
    // Changing the flags of a shown window would hide it, so they are set while it is hidden.
    const Qt::WindowFlags chrome = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                   Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                                   Qt::WindowMaximizeButtonHint;
    if (!isVisible() && windowFlags() != chrome) setWindowFlags(chrome);
    setWindowTitle(name);
    setAccessibleName(name);
    // The close command's text is for menus and assistive tools, not for the frame: it is set
    // once the content is painted, so neither that frame nor the first waits for the language
    // pack.
    if (contentPainted_) retranslateCommands();
}

void DashboardWindow::retranslateCommands() {
    closeCommand_->setText(QString::fromStdString(env_.localizer.tr(kCloseKey, env_.language())));
}

bool DashboardWindow::isAnyOnScreen() {
    // The application's list of top-level widgets is made by walking every widget it has, every
    // page's included; its few native windows lead to the same widgets at once. A window never
    // created has never been on screen.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->handle() == nullptr || !window->isExposed()) continue;
        const QWidget* widget = QWidget::find(window->winId());
        if (widget == nullptr || widget->objectName() != QLatin1String(kIdentifier)) continue;
        if (!widget->isVisible() || widget->isMinimized()) continue;
        return true;
    }
    return false;
}

bool DashboardWindow::isFrameVisibleOnAnyScreen(const QRect& frame) {
    std::vector<WindowPlacement::Rect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) screens.push_back(toRect(screen->availableGeometry()));
    return WindowPlacement::isFrameVisibleOnAnyScreen(toRect(frame), screens);
}

void DashboardWindow::placeAtCreation() {
    if (placed_) return;
    placed_ = true;
    const auto saved = WindowPlacement::savedFrame(env_.defaults);
    const bool restored = saved && isFrameVisibleOnAnyScreen(toQRect(*saved));
    QRect frame =
        restored ? toQRect(*saved) : QRect(0, 0, WindowPlacement::kDefaultWidth, WindowPlacement::kDefaultHeight);
    QScreen* screen = restored ? QGuiApplication::screenAt(frame.center()) : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().first();
    // Without any screen the window system places it.
    if (!screen) {
        setGeometry(frame);
        return;
    }
    // The whole window, its title bar and borders included, goes on the screen it opens on: a
    // frame saved on a larger screen, or the default size on a small one, is made to fit.
    QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    // Until the window manager has framed the window it has not said how tall its title bar
    // is: room is left for one, or on a screen just as tall as the window it would sit above
    // the screen's top edge.
    if (margins.isNull()) margins.setTop(WindowPlacement::kAssumedTitleBarHeight);
    const QRect area = screen->availableGeometry().marginsRemoved(margins);
    // A screen smaller than the smallest frame makes the window smaller still: whole on the
    // screen, its pages scrolled down.
    setMinimumSize(std::min(WindowPlacement::kMinimumWidth, area.width()),
                   std::min(WindowPlacement::kMinimumHeight, area.height()));
    if (!restored) {
        const auto size = WindowPlacement::fitted(toRect(frame), toRect(area));
        frame = toQRect(WindowPlacement::centered(size, toRect(area)));
    }
    setGeometry(toQRect(WindowPlacement::fitted(toRect(frame), toRect(area))));
}

void DashboardWindow::saveFrame() {
    WindowPlacement::saveFrame(env_.defaults, toRect(geometry()));
}

void DashboardWindow::showDashboardWindow() {
    placeAtCreation();
    configureDashboardWindow();
    if (fade_) fade_->stop();
    if (isMinimized()) showNormal();
    setWindowOpacity(1.0);
    show();
    raise();
    activateWindow();
    transitioning_ = false;
    emit dashboardStateChanged();
}

void DashboardWindow::showDashboardWindowIfMissing() {
    if (isVisible() && !isMinimized()) return;
    showDashboardWindow();
}

void DashboardWindow::hideDashboardWindow(bool animated) {
    saveFrame();
    if (!animated || !isVisible()) {
        if (fade_) fade_->stop();
        setWindowOpacity(1.0);
        hide();
        transitioning_ = false;
        emit dashboardStateChanged();
        return;
    }
    transitioning_ = true;
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(kFadeOutMilliseconds);
    fade->setEasingCurve(QEasingCurve::InQuad);
    fade->setStartValue(windowOpacity());
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, this, [this] {
        hide();
        setWindowOpacity(1.0);
        transitioning_ = false;
        emit dashboardStateChanged();
    });
    fade_ = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void DashboardWindow::toggleDashboardWindow() {
    if (transitioning_) return;
    if (!isVisible() || isMinimized()) {
        showDashboardWindow();
        return;
    }
    hideDashboardWindow(true);
}

void DashboardWindow::closeEvent(QCloseEvent* event) {
    saveFrame();
    if (env_.closingQuits && env_.closingQuits()) {
        // Nothing would be left to bring the window back: the app quits instead, and its
        // termination closes what it must.
        event->ignore();
        if (env_.quit) env_.quit();
        return;
    }
    // Closing hides; the window and everything in it stay for the next show.
    event->accept();
    emit dashboardStateChanged();
}

void DashboardWindow::closeDashboardWindow() {
    if (env_.closingQuits && env_.closingQuits()) {
        saveFrame();
        if (env_.quit) env_.quit();
        return;
    }
    hideDashboardWindow(false);
}

void DashboardWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (isVisible()) autosave_.start();
}

void DashboardWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (isVisible()) autosave_.start();
}

// The window itself is never painted: its opaque content covers it whole. The first frame is
// whatever widget of this window paints first, the content's frame the first paint inside what
// the root view shows; the application's events are watched only until then.
bool DashboardWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && watched == windowHandle()) uikit::settlePendingLayouts();
    if (event->type() != QEvent::Paint || !watched->isWidgetType()) return QWidget::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != this) return QWidget::eventFilter(watched, event);
    if (!painted_) {
        painted_ = true;
        // Announced once this paint pass (the other widgets' included) is done, ahead of what
        // was queued before it: the onboarding gate's first answer, which often comes in during
        // this pass, builds the pages, and the frame on screen does not wait for them.
        QCoreApplication::postEvent(this, new QEvent(firstFrameEvent()), Qt::HighEventPriority);
    }
    const QWidget* content = rootView_->shownContent();
    if (!contentPainted_ && content && (widget == content || content->isAncestorOf(widget))) {
        contentPainted_ = true;
        QCoreApplication::instance()->removeEventFilter(this);
        // Announced once the events waiting now are served (the paint pass and what came in
        // meanwhile): what waits for the content is work that can wait for the window, and
        // goes behind them.
        QTimer::singleShot(0, this, [this] {
            emit contentPainted();
            retranslateCommands();
        });
    }
    return QWidget::eventFilter(watched, event);
}

// A frame shows the window's layout at rest, never half-way through a change (a page just
// built, a new language): texts are drawn only at the heights their widths need.
bool DashboardWindow::event(QEvent* event) {
    if (event->type() == firstFrameEvent()) {
        emit firstFramePainted();
        return true;
    }
    if (event->type() == QEvent::UpdateRequest) uikit::settlePendingLayouts();
    // The first frame after a show comes from the window system's expose, not from an update.
    if (event->type() == QEvent::Show && windowHandle()) windowHandle()->installEventFilter(this);
    return QWidget::event(event);
}

void DashboardWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslateCommands();
}

}  // namespace quillmar::shell
