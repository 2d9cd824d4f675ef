/*
 * Covers screens with black windows and passes input that arrives while they are up to the
 * handlers the caller installs. showCover builds one BlackoutCover for a display id, and covers_
 * owns it until removeCover hands it to Qt for deletion. The app's own events pass through
 * eventFilter, which maps them with inputEvent and tests them against the installed mask. When no
 * global monitor can be had, installGlobalMonitor keeps the reason in noticeKey_, and covers
 * already up or shown later carry it as their notice.
 */
#include "Quillmar/Utilities/Displays/Views/DisplayBlackoutWindows.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::utilities::views {

namespace {

using displays::BlackoutInputEvent;

constexpr int kEscapeKeyCode = 53;
constexpr int kNoticeMargin = 24;
constexpr int kNoticeMaximumWidth = 560;

// inputEvent reports both press and release of these keys as type 12, with no key code.
bool isModifierKey(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Meta || key == Qt::Key_Alt ||
           key == Qt::Key_AltGr || key == Qt::Key_CapsLock || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

// The results are bit positions in the monitors' masks: eventFilter tests 1U << type, so they have
// to stay below 32. Buttons other than left and right share 25 and 26.
int buttonEvent(Qt::MouseButton button, bool down) {
    if (button == Qt::LeftButton) return down ? 1 : 2;
    if (button == Qt::RightButton) return down ? 3 : 4;
    return down ? 25 : 26;
}

// What a screen reader calls a cover: the button that takes it away.
constexpr std::string_view kCoverNameKey = "display.blackout.cover.name";

}  // namespace

// The fallback of installGlobalMonitor, for when there is no factory or it left its reason empty.
std::string globalInputUnavailableReason() {
    if (QGuiApplication::platformName() == QLatin1String("wayland")) return "display.blackout.notice.wayland";
    return "display.blackout.notice.session";
}

BlackoutCover::BlackoutCover(QScreen& screen, std::function<void()> clicked) : clicked_(std::move(clicked)) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    // Qt no longer clears the widget before painting, so paintEvent has to fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    // Without tracking, Qt sends moves only while a button is held, and a plain move (type 5)
    // would not be seen.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    // windowHandle() is null until the native window exists, so this has to come before the screen
    // is set.
    create();
    windowHandle()->setScreen(&screen);
    setGeometry(screen.geometry());
}

void BlackoutCover::setNotice(const QString& notice) {
    notice_ = notice;
    setAccessibleDescription(notice);
    update();
}

void BlackoutCover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (notice_.isEmpty()) return;
    // Dim on the black in either appearance: enough to read up close, little to see from afar.
    painter.setPen(QColor(0x8E, 0x8E, 0x93));
    painter.setFont(uikit::KitTheme::font(uikit::DS::body()));
    // On a screen 1920 wide this is min(1872, 560) = 560, starting at (1920 - 560) / 2 = 680; on
    // one 400 wide it is 352, starting at the margin of 24.
    const int width = std::min(rect().width() - 2 * kNoticeMargin, kNoticeMaximumWidth);
    const QRect bounds((rect().width() - width) / 2, kNoticeMargin, width, rect().height() - 2 * kNoticeMargin);
    painter.drawText(bounds, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, notice_);
}

void BlackoutCover::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (clicked_) clicked_();
}

DisplayBlackoutWindows::DisplayBlackoutWindows(DisplayToolQtScreens& screens, const uikit::KitEnvironment& environment,
                                               GlobalInputMonitorFactory globalMonitors)
    : screens_(screens), environment_(environment), globalMonitors_(std::move(globalMonitors)) {}

DisplayBlackoutWindows::~DisplayBlackoutWindows() {
    if (localMask_) qApp->removeEventFilter(this);
}

void DisplayBlackoutWindows::showCover(std::uint32_t displayID, std::function<void()> clicked) {
    QScreen* screen = screens_.screen(displayID);
    if (screen == nullptr) return;
    auto cover = std::make_unique<BlackoutCover>(*screen, std::move(clicked));
    cover->setAccessibleName(QString::fromStdString(environment_.tr(kCoverNameKey)));
    // The reason may have been found before this cover existed.
    if (noticeKey_) cover->setNotice(QString::fromStdString(environment_.tr(*noticeKey_)));
    cover->show();
    cover->raise();
    cover->activateWindow();
    // The cover has no parent widget, so the map is its owner. An id already present has its
    // earlier cover destroyed here.
    covers_[displayID] = std::move(cover);
}

void DisplayBlackoutWindows::removeCover(std::uint32_t displayID) {
    const auto found = covers_.find(displayID);
    if (found == covers_.end()) return;
    // The cover may be the one whose click is being handled right now.
    BlackoutCover* cover = found->second.release();
    // After release() the erase no longer destroys the cover, whose clicked_ may still be running;
    // deleteLater waits until control is back in the event loop.
    covers_.erase(found);
    if (covers_.empty()) noticeKey_.reset();
    cover->hide();
    cover->deleteLater();
}

BlackoutCover* DisplayBlackoutWindows::cover(std::uint32_t displayID) const {
    const auto found = covers_.find(displayID);
    return found == covers_.end() ? nullptr : found->second.get();
}

// A second call replaces mask and handler but installs no second filter. That localMask_ holds a
// value, even 0, is what marks the filter as installed.
bool DisplayBlackoutWindows::installLocalMonitor(std::uint32_t mask, LocalHandler handler) {
    if (qApp == nullptr) return false;
    if (!localMask_) qApp->installEventFilter(this);
    localMask_ = mask;
    localHandler_ = std::move(handler);
    return true;
}

// Returns nothing on success and the key of the reason on failure.
std::optional<std::string> DisplayBlackoutWindows::installGlobalMonitor(std::uint32_t mask, GlobalHandler handler) {
    std::string reason;
    if (globalMonitors_) globalMonitor_ = globalMonitors_(mask, std::move(handler), reason);
    if (globalMonitor_) return std::nullopt;
    noticeKey_ = reason.empty() ? globalInputUnavailableReason() : reason;
    const QString notice = QString::fromStdString(environment_.tr(*noticeKey_));
    for (const auto& [id, cover] : covers_) cover->setNotice(notice);
    return noticeKey_;
}

// May run from inside the handler itself; eventFilter calls a copy, so clearing localHandler_ here
// does not destroy the function being run.
void DisplayBlackoutWindows::removeLocalMonitor() {
    if (localMask_ && qApp != nullptr) qApp->removeEventFilter(this);
    localMask_.reset();
    localHandler_ = nullptr;
}

void DisplayBlackoutWindows::removeGlobalMonitor() {
    globalMonitor_.reset();
}

std::optional<BlackoutInputEvent> DisplayBlackoutWindows::inputEvent(const QEvent& event) {
    switch (event.type()) {
        case QEvent::MouseButtonPress:
        // Qt sends this in place of the second press of a double click, so it counts as a press.
        case QEvent::MouseButtonDblClick:
            return BlackoutInputEvent{buttonEvent(static_cast<const QMouseEvent&>(event).button(), true), 0};
        case QEvent::MouseButtonRelease:
            return BlackoutInputEvent{buttonEvent(static_cast<const QMouseEvent&>(event).button(), false), 0};
        case QEvent::MouseMove: {
            // In a move event button() is always NoButton; the held buttons are in buttons(). With
            // several held, left wins over right, and right over the rest.
            const auto buttons = static_cast<const QMouseEvent&>(event).buttons();
            if (buttons & Qt::LeftButton) return BlackoutInputEvent{6, 0};
            if (buttons & Qt::RightButton) return BlackoutInputEvent{7, 0};
            if (buttons != Qt::NoButton) return BlackoutInputEvent{27, 0};
            return BlackoutInputEvent{5, 0};
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const auto& key = static_cast<const QKeyEvent&>(event);
            if (isModifierKey(key.key())) return BlackoutInputEvent{12, 0};
            const int code = key.key() == Qt::Key_Escape ? kEscapeKeyCode : key.key();
            return BlackoutInputEvent{event.type() == QEvent::KeyPress ? 10 : 11, code};
        }
        case QEvent::Wheel:
            return BlackoutInputEvent{22, 0};
        default:
            return std::nullopt;
    }
}

bool DisplayBlackoutWindows::eventFilter(QObject* watched, QEvent* event) {
    // An event may pass here twice (for the window, then for the widget); harmless, since
    // whatever ends the covers also removes this filter.
    (void)watched;
    if (!localMask_) return false;
    const auto input = inputEvent(*event);
    if (!input || (*localMask_ & (1U << input->type)) == 0) return false;
    const LocalHandler handler = localHandler_;
    // True from the handler makes Qt drop the event before it reaches its target.
    return handler(*input);
}

}  // namespace quillmar::utilities::views
