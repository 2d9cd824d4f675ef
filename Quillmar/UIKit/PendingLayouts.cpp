#include "Quillmar/UIKit/PendingLayouts.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

namespace quillmar::uikit {
namespace {

// Far deeper than any window's widget tree: a layout that keeps asking again (scroll bars that
// come and go) is left to the next frame rather than held here.
constexpr int kMaximumPasses = 64;

// Counts the layout requests the application delivers, for as long as the application lives.
// A window settles its layouts before every frame it draws, and mostly none is pending: one
// counter kept for good spares each of those frames making, installing and removing one.
class LayoutRequestCounter : public QObject {
public:
    explicit LayoutRequestCounter(QCoreApplication& application) : QObject(&application) {
        application.installEventFilter(this);
    }

    unsigned long long delivered() const { return delivered_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) ++delivered_;
        return false;
    }

private:
    unsigned long long delivered_ = 0;
};

// The application's counter; a new application (a test's next one) gets its own.
LayoutRequestCounter& counter(QCoreApplication& application) {
    static QPointer<LayoutRequestCounter> kept;
    if (kept.isNull() || kept->parent() != &application) kept = new LayoutRequestCounter(application);
    return *kept;
}

}  // namespace

void settlePendingLayouts() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    const LayoutRequestCounter& delivered = counter(*application);
    // Each pass takes every pending request one widget further up (what a request posts goes
    // to the next pass); a pass that delivers nothing leaves the tree at rest.
    for (int pass = 0; pass < kMaximumPasses; ++pass) {
        const auto before = delivered.delivered();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (delivered.delivered() == before) return;
    }
}

}  // namespace quillmar::uikit
