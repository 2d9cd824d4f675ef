/*
 * Builds one pressure card as a fixed widget tree and refills it in place. The constructor lays
 * out the gauge, the header and two empty figure columns; setContent stores the content, updates
 * the gauge, matches the row count to the metrics and then calls retranslate for the texts that
 * are keys. A language change can call retranslate alone, because it works from the stored
 * content. Colours and figure values come straight from the content and are not translated.
 */
#include "Quillmar/Dashboard/ActivityPressureCard.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "Quillmar/Dashboard/PressureStatusRail.h"
#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"

namespace quillmar::dashboard {
namespace {

using uikit::DS;
using uikit::FontToken;
using uikit::KitLabel;
using uikit::TextFit;

constexpr int kRailFrameWidth = 42;
constexpr int kTitleWidth = 112;
constexpr int kDetailFrameWidth = 66;
constexpr int kFigureWidth = 72;
constexpr int kFigureRowHeight = 14;
// Three figure rows need 3 × 14 plus two gaps of 2, which is 46, so the rule just covers them.
constexpr int kDividerHeight = 48;
constexpr FontToken kFigureFont{.size = 10};

// Builds the whole look from the title alone, so retranslate can compare it with the button's
// current look.
uikit::ButtonLook detailLook(std::string title) {
    return {
        .title = std::move(title),
        .systemImage = "chevron.right",
        .symbolPlacement = uikit::ButtonLook::SymbolPlacement::trailing,
        .titleFont = FontToken{.size = 10},
        .symbolFont = FontToken{.size = 8},
        .titleFit = TextFit::oneLine(0.8),
        .content = DS::blue(),
        .fill = DS::blue().opacity(0.12),
        .cornerRadius = 7,
        .horizontalPadding = 7,
        .verticalPadding = 4,
        .spacing = 5,
    };
}

// The thin rule between the two figure columns.
class ColumnDivider : public QWidget {
public:
    ColumnDivider() { setFixedSize(1, kDividerHeight); }

protected:
    // The colour is resolved for this widget on each paint instead of being stored.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), uikit::KitTheme::color(DS::divider(), *this));
    }
};

}  // namespace

ActivityPressureCard::ActivityPressureCard(std::function<void()> onDetail, const uikit::KitEnvironment& kit,
                                           QWidget* parent)
    : QWidget(parent),
      kit_(kit),
      rail_(new PressureStatusRail),
      title_(new KitLabel(FontToken{.size = 12}, DS::textPri(), TextFit::oneLine(0.78))),
      details_(new uikit::LookButton(detailLook(""))),
      leftColumn_(new QVBoxLayout),
      rightColumn_(new QVBoxLayout) {
    // The vertical margins of 5 leave 82 − 10 = 72 for the content.
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 5, 8, 5);
    row->setSpacing(9);

    // The fixed-width host centres the gauge and keeps the body's left edge in place whatever the
    // gauge's own width.
    auto* railHost = new QWidget;
    railHost->setFixedWidth(kRailFrameWidth);
    auto* railLayout = new QHBoxLayout(railHost);
    railLayout->setContentsMargins(0, 0, 0, 0);
    railLayout->addWidget(rail_, 0, Qt::AlignCenter);
    row->addWidget(railHost);

    auto* body = new QVBoxLayout;
    body->setSpacing(3);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    title_->setFixedWidth(kTitleWidth);
    header->addWidget(title_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    // The button sits at the right of a fixed frame, so a longer or shorter translated title does
    // not shift the header.
    auto* detailHost = new QWidget;
    detailHost->setFixedWidth(kDetailFrameWidth);
    auto* detailLayout = new QHBoxLayout(detailHost);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->addWidget(details_, 0, Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(detailHost);
    body->addLayout(header);

    auto* figures = new QHBoxLayout;
    figures->setSpacing(12);
    // The trailing stretch holds the rows at the top. setFigures relies on it being the last item
    // and inserts rows before it.
    for (auto* column : {leftColumn_, rightColumn_}) {
        column->setSpacing(2);
        column->setContentsMargins(0, 0, 0, 0);
        column->addStretch(1);
    }
    figures->addLayout(leftColumn_, 1);
    figures->addWidget(new ColumnDivider, 0, Qt::AlignTop);
    figures->addLayout(rightColumn_, 1);
    body->addLayout(figures);
    body->addStretch(1);
    row->addLayout(body, 1);

    // An empty callback is allowed; the click then does nothing.
    connect(details_, &QAbstractButton::clicked, this, [onDetail = std::move(onDetail)] {
        if (onDetail) onDetail();
    });
}

// The order matters: retranslate reads content_ and indexes it by row, so the content must be
// stored and both columns resized before it runs.
void ActivityPressureCard::setContent(const ActivityPressureCardContent& content) {
    content_ = content;
    rail_->setGauge(content.color, content.status, content.gaugeValue);
    setFigures(leftColumn_, left_, content.left);
    setFigures(rightColumn_, right_, content.right);
    retranslate();
}

// Before the first setContent there are no rows, so both loops do nothing.
void ActivityPressureCard::retranslate() {
    const std::string title = kit_.tr(content_.title);
    title_->setPlainText(title);
    const auto look = detailLook(kit_.tr("common.details"));
    // Replaces the look only when the translated title has changed it.
    if (look != details_->look()) details_->setLook(look);
    const QString name = QString::fromStdString(title);
    if (name != accessibleName()) {
        setAccessibleName(name);
        // A title "Memory" with the button text "Details" reads out as "Memory · Details".
        details_->setAccessibleName(QString::fromStdString(title + " · " + look.title));
    }
    // Each row takes the title at its own index, which needs as many rows as metrics; setFigures
    // ensures that.
    for (std::size_t index = 0; index < left_.size(); ++index)
        left_[index].label->setPlainText(kit_.tr(content_.left[index].title));
    for (std::size_t index = 0; index < right_.size(); ++index)
        right_[index].label->setPlainText(kit_.tr(content_.right[index].title));
}

// Grows or shrinks the column to the number of metrics, then fills in colours and values. The row
// titles are left to retranslate.
void ActivityPressureCard::setFigures(QVBoxLayout* column, std::vector<FigureRow>& rows,
                                      const std::vector<PressureMetric>& metrics) {
    // Rows are matched by position, so an update only changes their texts.
    while (rows.size() > metrics.size()) {
        // The label's parent is the line widget, so deleting it also deletes the label and value
        // and takes the line out of the column's layout.
        delete rows.back().label->parentWidget();
        rows.pop_back();
    }
    while (rows.size() < metrics.size()) {
        auto* line = new QWidget;
        line->setFixedHeight(kFigureRowHeight);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* label = new KitLabel(kFigureFont, DS::textTer(), TextFit::oneLine(0.72));
        auto* value = new KitLabel(kFigureFont, DS::textPri(), TextFit::oneLine(0.65));
        value->setFixedWidth(kFigureWidth);
        value->setTextAlignment(Qt::AlignRight);
        layout->addWidget(label, 1);
        layout->addWidget(value);
        // With two rows present the new line goes in at index 2, after them and before the
        // stretch.
        column->insertWidget(static_cast<int>(rows.size()), line);
        rows.push_back({label, value});
    }
    for (std::size_t index = 0; index < metrics.size(); ++index) {
        rows[index].value->setColor(metrics[index].color);
        rows[index].value->setPlainText(metrics[index].value);
    }
}

// Paints only the background and border; the child widgets draw themselves on top.
void ActivityPressureCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    uikit::CardSurface::paint(painter, QRectF(rect()),
                              {.fill = DS::bg(), .border = DS::widgetBorder(), .cornerRadius = 10, .lineWidth = 1.15},
                              *this);
}

}  // namespace quillmar::dashboard
