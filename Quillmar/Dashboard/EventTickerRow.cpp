/*
 * Shows one event in three labels that are created once and refilled by each setEvent call, which
 * also keeps a copy of the event. The row paints only its rounded background, and the labels,
 * being child widgets, draw themselves on top.
 */
#include "Quillmar/Dashboard/EventTickerRow.h"

#include <QHBoxLayout>
#include <QPainter>

#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"

namespace quillmar::dashboard {
namespace {

using uikit::DS;
using uikit::FontToken;
using uikit::TextFit;

constexpr FontToken kTagFont{.size = 11, .weight = FontToken::Weight::semibold};
constexpr int kTimeWidth = 72;
constexpr int kKindWidth = 58;

}  // namespace

EventTickerRow::EventTickerRow(QWidget* parent)
    : QWidget(parent),
      detail_(new uikit::KitLabel(kTagFont, DS::textSec(), TextFit::oneLine())),
      kind_(new uikit::KitLabel(kTagFont, DS::grey(), TextFit::oneLine(0.8))),
      title_(new uikit::KitLabel(FontToken{.size = 12}, DS::textPri(), TextFit::lines(2))) {
    // Installed on the row, the layout makes it the parent of the labels added below, so they are
    // deleted with it.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 11, 10, 11);
    row->setSpacing(14);
    // Fixed widths keep the time and category columns aligned from row to row; the title takes the
    // remaining width.
    detail_->setFixedWidth(kTimeWidth);
    kind_->setFixedWidth(kKindWidth);
    row->addWidget(detail_, 0, Qt::AlignVCenter);
    row->addWidget(kind_, 0, Qt::AlignVCenter);
    row->addWidget(title_, 1, Qt::AlignVCenter);
}

void EventTickerRow::setEvent(const DashboardEvent& event) {
    event_ = event;
    detail_->setPlainText(event.detail);
    kind_->setColor(event.color);
    kind_->setPlainText(event.kind);
    title_->setPlainText(event.title);
    // Assistive tools get the category and sentence as the name and the time as the description.
    setAccessibleName(QString::fromStdString(event.kind + " " + event.title));
    setAccessibleDescription(QString::fromStdString(event.detail));
}

void EventTickerRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    uikit::CardSurface::paint(painter, QRectF(rect()),
                              {.fill = DS::bg(), .border = {}, .cornerRadius = 8, .lineWidth = 0}, *this);
}

}  // namespace quillmar::dashboard
