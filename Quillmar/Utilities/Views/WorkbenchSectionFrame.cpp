#include "Quillmar/Utilities/Views/WorkbenchSectionFrame.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DividerLine.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::utilities::views {

using uikit::DS;

WorkbenchSectionFrame::WorkbenchSectionFrame(int cornerRadius, QWidget* parent)
    : QWidget(parent), cornerRadius_(cornerRadius) {}

void WorkbenchSectionFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius_, cornerRadius_);
    painter.fillPath(outline, uikit::KitTheme::color(DS::bg(), *this));
    painter.setPen(QPen(uikit::KitTheme::color(DS::widgetBorder(), *this), 1));
    painter.drawPath(outline);
}

WorkbenchSectionList::WorkbenchSectionList(const char* name, QWidget* parent)
    : frame_(new WorkbenchSectionFrame(8, parent)) {
    frame_->setObjectName(name);
    column_ = new QVBoxLayout(frame_);
    column_->setContentsMargins(12, 6, 12, 6);
    column_->setSpacing(0);
}

void WorkbenchSectionList::add(QWidget* row) {
    if (rows_++ > 0) column_->addWidget(new uikit::DividerLine(frame_));
    row->setContentsMargins(0, 6, 0, 6);
    column_->addWidget(row);
}

QWidget* WorkbenchSectionList::finished() {
    frame_->setVisible(rows_ > 0);
    return frame_;
}

uikit::KitLabel* sectionLabel(const std::string& text, QWidget* parent, const uikit::FontToken& font,
                              const uikit::DynamicColor& color) {
    auto* label = new uikit::KitLabel(font, color, uikit::TextFit::oneLine(0.8), parent);
    label->setPlainText(text);
    return label;
}

}  // namespace quillmar::utilities::views
