/*
 * Builds and paints the frame around a battery chart, with a header row of texts and one value
 * above the chart. Layouts settle both placement and ownership: the widgets are created without a
 * parent and become children once their layout is attached to one. After that, callers only
 * replace texts and the value's colour, and the frame is drawn beneath the children.
 */
#include "Quillmar/Power/BatteryTelemetryCard.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"

namespace quillmar::power {

using uikit::DS;
using uikit::FontToken;
using uikit::KitLabel;
using uikit::TextFit;

BatteryTelemetryCard::BatteryTelemetryCard(QWidget* content, QWidget* parent)
    : QWidget(parent),
      title_(new KitLabel({13, FontToken::Weight::bold}, DS::textPri(), TextFit::lines(2))),
      subtitle_(new KitLabel({11, FontToken::Weight::semibold}, DS::textSec(), TextFit::lines(2))),
      value_(new KitLabel({20, FontToken::Weight::bold}, DS::textPri(), TextFit::oneLine(0.6))),
      content_(content) {
    // At this minimum, the margins (14 + 14) and the gap under the header (12) leave 206 of the
    // 246 pixels for header and chart.
    setMinimumHeight(minimumCardHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    // The stretch of 1 gives spare width to the texts, which keeps the value at the right edge.
    header->addLayout(texts, 1);
    header->addWidget(value_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    column->addLayout(header);
    column->addWidget(content_);
    // Takes up spare height, so a taller card keeps its header and chart at the top.
    column->addStretch(1);
}

// `owner` must not have a layout yet, since Qt refuses to install a second one. The widgets in
// `under` become children of the content widget.
BatteryTelemetryCard* BatteryTelemetryCard::fill(QWidget& owner, QWidget* plot, QLayout* under, int spacing) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    column->addWidget(plot);
    column->addLayout(under);
    auto* card = new BatteryTelemetryCard(content);
    auto* layout = new QVBoxLayout(&owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card);
    return card;
}

void BatteryTelemetryCard::setTexts(const std::string& title, const std::string& value, const std::string& subtitle) {
    title_->setPlainText(title);
    value_->setPlainText(value);
    subtitle_->setPlainText(subtitle);
}

void BatteryTelemetryCard::setValueColor(const uikit::DynamicColor& color) {
    value_->setColor(color);
}

// The frame's fill in paintEvent comes from here too, so a chart painting this colour under itself
// shows no seam.
const uikit::DynamicColor& BatteryTelemetryCard::surface() {
    return DS::bg();
}

void BatteryTelemetryCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    uikit::CardSurface::paint(painter, QRectF(rect()),
                              {.fill = surface(), .border = DS::widgetBorder(), .cornerRadius = 12, .lineWidth = 1.25},
                              *this);
}

}  // namespace quillmar::power
