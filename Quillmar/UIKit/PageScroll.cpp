#include "Quillmar/UIKit/PageScroll.h"

#include <QScrollArea>

namespace quillmar::uikit {

void makeReflowScroll(QScrollArea& area, Qt::ScrollBarPolicy vertical) {
    area.setFrameShape(QFrame::NoFrame);
    area.setWidgetResizable(true);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setVerticalScrollBarPolicy(vertical);
}

void setSeeThroughContent(QScrollArea& area, QWidget* content) {
    area.setWidget(content);
    area.viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
}

}  // namespace quillmar::uikit
