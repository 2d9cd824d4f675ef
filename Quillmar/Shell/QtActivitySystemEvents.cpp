/*
 * Passes events from two sources, an event filter on the application and logind's sleep notices,
 * to one set of handlers. observe() stores the handlers and returns a token that clears them when
 * it is destroyed. Both sources fetch them through current(), so the lock covers the shared
 * pointer and not the handler's run; a handler may therefore start or drop an observation without
 * a deadlock.
 */
#include "Quillmar/Shell/QtActivitySystemEvents.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "Quillmar/Shell/DashboardWindow.h"

namespace quillmar::shell {
namespace {

bool isDashboardWindow(const QObject* object) {
    return object && object->isWidgetType() &&
           object->objectName() == QString::fromLatin1(DashboardWindow::kIdentifier);
}

}  // namespace

// The token refers back to its owner, so it must be destroyed before the owner is.
class QtActivitySystemEvents::Held final : public Observation {
public:
    Held(QtActivitySystemEvents& owner, std::shared_ptr<Handlers> handlers)
        : owner_(owner), handlers_(std::move(handlers)) {}
    ~Held() override {
        std::lock_guard guard(owner_.lock_);
        // A later observe() replaces the handlers. If A is observed, then B, and A's token goes
        // last, the pointers differ and B's handlers stay.
        if (owner_.handlers_ == handlers_) owner_.handlers_.reset();
    }

private:
    QtActivitySystemEvents& owner_;
    std::shared_ptr<Handlers> handlers_;
};

QtActivitySystemEvents::QtActivitySystemEvents() : QtActivitySystemEvents(Options{}) {}

QtActivitySystemEvents::QtActivitySystemEvents(Options options)
    : sleepNotices_({.busAddress = std::move(options.systemBusAddress)},
                    {.willSleep =
                         [this] {
                             if (auto handlers = current(); handlers && handlers->willSleep) handlers->willSleep();
                         },
                     .didWake =
                         [this] {
                             if (auto handlers = current(); handlers && handlers->didWake) handlers->didWake();
                         }}) {
    if (qApp) qApp->installEventFilter(this);
}

QtActivitySystemEvents::~QtActivitySystemEvents() {
    if (qApp) qApp->removeEventFilter(this);
}

std::unique_ptr<settings::ActivitySystemEvents::Observation> QtActivitySystemEvents::observe(Handlers handlers) {
    auto shared = std::make_shared<Handlers>(std::move(handlers));
    std::lock_guard guard(lock_);
    handlers_ = shared;
    return std::make_unique<Held>(*this, shared);
}

bool QtActivitySystemEvents::dashboardInForeground() {
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) return false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!isDashboardWindow(widget)) continue;
        // The first window with the dashboard's name decides; further top-level windows are not
        // looked at.
        return widget->isVisible() && !widget->isMinimized();
    }
    return false;
}

bool QtActivitySystemEvents::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application sees the events of its other objects too, so each case checks
    // the receiver before it notifies.
    switch (event->type()) {
        case QEvent::ApplicationStateChange:
            if (watched == qApp) notify();
            break;
        case QEvent::WindowStateChange:
        case QEvent::Close:
        case QEvent::Show:
        case QEvent::Hide:
            if (isDashboardWindow(watched)) notify();
            break;
        default:
            break;
    }
    return false;
}

std::shared_ptr<settings::ActivitySystemEvents::Handlers> QtActivitySystemEvents::current() {
    // The returned copy keeps the handlers alive through a call, even if the observation ends
    // meanwhile.
    std::lock_guard guard(lock_);
    return handlers_;
}

void QtActivitySystemEvents::notify() {
    const auto handlers = current();
    if (handlers && handlers->foregroundMayHaveChanged) handlers->foregroundMayHaveChanged();
}

}  // namespace quillmar::shell
