#include "Quillmar/UIKit/KitBadge.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::uikit {

KitBadge::KitBadge(Style style, QWidget* parent)
    : QWidget(parent), style_(std::move(style)), label_(new KitLabel(style_.font, style_.text, TextFit::oneLine())) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    label_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(style_.horizontalPadding, style_.verticalPadding, style_.horizontalPadding,
                               style_.verticalPadding);
    layout->addWidget(label_);
    holdLabelSize();
}

void KitBadge::setText(const std::string& text) {
    label_->setPlainText(text);
    holdLabelSize();
    setAccessibleName(QString::fromStdString(text));
}

// The label keeps exactly the size of its text, as its policy says; held at that size, a new
// text as large as the one before (a clock's next second) is drawn again without laying out
// every panel around the badge, which any new text of a label would otherwise bring about.
void KitBadge::holdLabelSize() {
    label_->setFixedSize(label_->sizeHint());
}

void KitBadge::setStyle(const Style& style) {
    style_ = style;
    label_->setToken(style_.font);
    label_->setColor(style_.text);
    holdLabelSize();
    layout()->setContentsMargins(style_.horizontalPadding, style_.verticalPadding, style_.horizontalPadding,
                                 style_.verticalPadding);
    update();
}

void KitBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), style_.cornerRadius, style_.cornerRadius);
    painter.fillPath(path, KitTheme::color(style_.fill, *this));
}

}  // namespace quillmar::uikit
