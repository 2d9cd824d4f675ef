/*
 * Sets up scroll areas whose content follows their width, and builds the frame of a titled page
 * from them. The caller finishes that page: it adds its cards to the column and then sets the
 * ground as the area's widget.
 */
#include "Quillmar/UIKit/PageScroll.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/PageGround.h"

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
    // Has to come after setWidget, which turns the content's background filling on.
    content->setAutoFillBackground(false);
}

TitledScrollPage makeTitledScrollPage(QWidget& page, const QString& scrollName) {
    auto* outer = new QVBoxLayout(&page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(scrollName);
    makeReflowScroll(*scroll);
    outer->addWidget(scroll);

    auto* ground = new PageGround;
    auto* column = new QVBoxLayout(ground);
    column->setContentsMargins(24, 24, 24, 18);
    column->setSpacing(12);
    auto* title =
        new KitLabel(FontToken{.size = 22, .weight = FontToken::Weight::semibold}, DS::textPri(), TextFit::lines(2));
    column->addWidget(title);
    // The ground has no parent yet; the scroll area takes ownership once the caller sets it there.
    return {.scroll = scroll, .ground = ground, .column = column, .title = title};
}

}  // namespace quillmar::uikit
