#include "Quillmar/UIKit/PageScroll.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QScrollArea>

namespace quillmar::uikit {
namespace {

class ContentHeightFollower : public QObject {
public:
    explicit ContentHeightFollower(QScrollArea& area) : QObject(&area), area_(&area) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Posted, so the area measures the content after the content's own layout has run; a
        // measure that changes nothing resizes nothing, so this settles.
        const QEvent::Type type = event->type();
        if (area_ && (type == QEvent::LayoutRequest || type == QEvent::Show || type == QEvent::Resize) &&
            (watched == area_->viewport() || watched == area_->widget() || watched == area_))
            QCoreApplication::postEvent(area_, new QEvent(QEvent::LayoutRequest));
        return false;
    }

private:
    QPointer<QScrollArea> area_;
};

}  // namespace

void followContentHeight(QScrollArea& area) {
    auto* follower = new ContentHeightFollower(area);
    area.installEventFilter(follower);
    area.viewport()->installEventFilter(follower);
    if (QWidget* content = area.widget()) content->installEventFilter(follower);
}

}  // namespace quillmar::uikit
