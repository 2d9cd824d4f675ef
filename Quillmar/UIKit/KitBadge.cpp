/*
 * Draws a rounded, filled background behind a single-line label, with fonts, colours and padding
 * taken from one Style. The label child draws the text and the badge paints the fill, so a change
 * of style has to reach both.
 */
#include "Quillmar/UIKit/KitBadge.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::uikit {

// The label is built from style_ because the parameter has already been moved from; style_ must
// therefore be declared before label_.
KitBadge::KitBadge(Style style, QWidget* parent)
    : QWidget(parent), style_(std::move(style)), label_(new KitLabel(style_.font, style_.text, TextFit::oneLine())) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    label_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(style_.horizontalPadding, style_.verticalPadding, style_.horizontalPadding,
                               style_.verticalPadding);
    layout->addWidget(label_);
}

void KitBadge::setText(const std::string& text) {
    label_->setPlainText(text);
    setAccessibleName(QString::fromStdString(text));
}

void KitBadge::setStyle(const Style& style) {
    style_ = style;
    label_->setToken(style_.font);
    label_->setColor(style_.text);
    layout()->setContentsMargins(style_.horizontalPadding, style_.verticalPadding, style_.horizontalPadding,
                                 style_.verticalPadding);
    // Fill and corner radius are read only in paintEvent, so a repaint is requested for them.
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
