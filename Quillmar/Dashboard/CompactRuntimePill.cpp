/*
 * Shows a status dot, a caption and a value in one row on an outlined surface. setContent stores
 * the content and passes the texts on to the labels, while the border colour is read from the
 * stored content at paint time.
 */
#include "Quillmar/Dashboard/CompactRuntimePill.h"

#include <QHBoxLayout>
#include <QPainter>
#include <algorithm>

#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/StatusDot.h"

namespace quillmar::dashboard {
namespace {

using uikit::DS;
using uikit::FontToken;
using uikit::TextFit;

// Past this a value from the daemon shrinks, then truncates, rather than widen the page.
constexpr int kWidestPill = 280;

}  // namespace

CompactRuntimePill::CompactRuntimePill(QWidget* parent)
    : QWidget(parent),
      dot_(new uikit::StatusDot(content_.color)),
      caption_(new uikit::KitLabel(FontToken{.size = 10}, DS::textTer(), TextFit::oneLine())),
      value_(new uikit::KitLabel(FontToken{.size = 11}, DS::textPri(), TextFit::oneLine(0.7))) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 7, 9, 7);
    row->setSpacing(6);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    row->addWidget(caption_, 0, Qt::AlignVCenter);
    // Only the value stretches, so it takes up spare width.
    row->addWidget(value_, 1, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void CompactRuntimePill::setContent(const CompactRuntimePillContent& content) {
    // A new pill already equals default content, so the empty caption lets a first call through
    // even then.
    if (content == content_ && !caption_->text().isEmpty()) return;
    content_ = content;
    caption_->setPlainText(content.title);
    value_->setPlainText(content.value);
    setAccessibleName(QString::fromStdString(content.title));
    setAccessibleDescription(QString::fromStdString(content.value));
    // Setting the label texts does not repaint the border or the dot, so both are asked to.
    update();
    dot_->update();
}

// A pill that wants 190 keeps 190 as its minimum; one that wants 340 may be squeezed to 280.
QSize CompactRuntimePill::minimumSizeHint() const {
    const QSize wanted = sizeHint();
    return {std::min(wanted.width(), kWidestPill), QWidget::minimumSizeHint().height()};
}

void CompactRuntimePill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    uikit::CardSurface::paint(
        painter, QRectF(rect()),
        {.fill = DS::bg(), .border = content_.color.opacity(0.72), .cornerRadius = 8, .lineWidth = 1.15}, *this);
}

}  // namespace quillmar::dashboard
