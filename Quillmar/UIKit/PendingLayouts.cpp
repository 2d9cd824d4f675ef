#include "Quillmar/UIKit/PendingLayouts.h"

#include <QCoreApplication>
#include <QEvent>

namespace quillmar::uikit {
namespace {

// Far deeper than any window's widget tree: a layout that keeps asking again (scroll bars that
// come and go) is left to the next frame rather than held here.
constexpr int kMaximumPasses = 64;

// Counts the layout requests delivered while it is installed.
class LayoutRequestCounter : public QObject {
public:
    LayoutRequestCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~LayoutRequestCounter() override { QCoreApplication::instance()->removeEventFilter(this); }

    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) ++count;
        return false;
    }
};

}  // namespace

void settlePendingLayouts() {
    if (!QCoreApplication::instance()) return;
    LayoutRequestCounter delivered;
    // Each pass takes every pending request one widget further up (what a request posts goes
    // to the next pass); a pass that delivers nothing leaves the tree at rest.
    for (int pass = 0; pass < kMaximumPasses; ++pass) {
        delivered.count = 0;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (delivered.count == 0) return;
    }
}

}  // namespace quillmar::uikit
