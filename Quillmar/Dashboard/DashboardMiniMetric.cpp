/*
 * Shows a title above a value and picks the value's font size by its kind. New content and each
 * resize both end in fitValue, which tries smaller sizes for a model name until its measured
 * height fits under the title, and otherwise restores the normal value font. The background card
 * is painted beneath the two labels.
 */
#include "Quillmar/Dashboard/DashboardMiniMetric.h"

#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"

namespace quillmar::dashboard {
namespace {

using uikit::DS;
using uikit::FontToken;
using uikit::TextFit;

constexpr int kInset = 10;
constexpr int kSpacing = 4;
constexpr FontToken kModelFont{.size = 12, .weight = FontToken::Weight::semibold};
constexpr FontToken kValueFont{.size = 15, .weight = FontToken::Weight::semibold};
constexpr double kModelMinimumScale = 0.58;
constexpr double kValueMinimumScale = 0.75;

}  // namespace

DashboardMiniMetric::DashboardMiniMetric(QWidget* parent)
    : QWidget(parent),
      title_(new uikit::KitLabel(DS::caption(), DS::textPri(), TextFit::oneLine(0.8))),
      value_(new uikit::KitLabel(kValueFont, DS::textPri(), TextFit::oneLine(kValueMinimumScale))) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    column->setSpacing(kSpacing);
    column->addWidget(title_);
    column->addWidget(value_, 1, Qt::AlignTop);
}

void DashboardMiniMetric::setContent(const DashboardMiniMetricContent& content) {
    // The test for empty text lets a new tile through: its stored content equals default content
    // although the labels were never filled.
    if (content == content_ && !value_->text().isEmpty()) return;
    content_ = content;
    title_->setPlainText(content.title);
    value_->setColor(content.color);
    value_->setFit(content.wrapsModelName ? TextFit::lines(2) : TextFit::oneLine(kValueMinimumScale));
    value_->setPlainText(content.displayValue());
    if (accessibleName() != title_->text()) setAccessibleName(title_->text());
    // The plain value, without the line breaks that are put in for drawing.
    setAccessibleDescription(QString::fromStdString(content.value));
    // Comes after both texts are set, because the heights of title and value are measured.
    fitValue();
}

void DashboardMiniMetric::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitValue();
}

// A model name keeps both its lines and gives up size instead, as far as the tile allows.
void DashboardMiniMetric::fitValue() {
    // The font is set back because the tile may have shown a shrunken model name before.
    if (!content_.wrapsModelName) {
        value_->setToken(kValueFont);
        return;
    }
    // Measured at the label's width: the tile's own inset comes off its width too.
    const int width = std::max(contentsRect().width() - 2 * kInset, 1);
    // Of the 58 points, 20 go to the insets and 4 to the gap; a title 14 high leaves 20 for the
    // value.
    const int room = kHeight - 2 * kInset - kSpacing - title_->heightForWidth(width);
    for (double scale = 1.0; scale > kModelMinimumScale; scale -= 0.02) {
        value_->setToken(kModelFont.scaled(scale));
        if (value_->heightForWidth(width) <= room) return;
    }
    // The smallest size is used without measuring, even if the name is still too tall.
    value_->setToken(kModelFont.scaled(kModelMinimumScale));
}

void DashboardMiniMetric::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    uikit::CardSurface::paint(
        painter, QRectF(rect()),
        {.fill = DS::bg(), .border = DS::widgetBorder().opacity(0.72), .cornerRadius = 10, .lineWidth = 1}, *this);
}

}  // namespace quillmar::dashboard
