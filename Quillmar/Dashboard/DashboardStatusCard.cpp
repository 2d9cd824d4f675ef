/*
 * Shows one status as a card: icon and titles, a large primary value, a three-column grid of
 * figures and an action button at the bottom. The constructor builds the fixed parts once, and
 * setContent then pushes new values into them. setMetrics rebuilds the grid's tiles only when
 * their number changes and otherwise rewrites the labels in place. The last content is kept, so
 * that an unchanged button title, disabled state or accessible name is not set again.
 */
#include "Quillmar/Dashboard/DashboardStatusCard.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "Quillmar/Dashboard/DashboardIconTile.h"
#include "Quillmar/UIKit/ContractActionButton.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"

namespace quillmar::dashboard {
namespace {

using uikit::DS;
using uikit::FontToken;
using uikit::KitLabel;
using uikit::TextFit;

constexpr int kInset = 16;
constexpr int kBlockSpacing = 10;
constexpr int kGridSpacing = 8;
constexpr int kGridColumns = 3;
constexpr int kCardIconSide = 30;
constexpr FontToken kPrimaryFont{.size = 22, .weight = FontToken::Weight::semibold};
constexpr FontToken kTileValueFont{.size = 12, .weight = FontToken::Weight::medium};

// One (label, value) figure of the grid, on the page background.
class MetricTile : public QWidget {
public:
    // The layout reparents both labels to the tile, so deleting the tile deletes them too.
    MetricTile(KitLabel* label, KitLabel* value) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(7, 6, 7, 6);
        column->setSpacing(2);
        column->addWidget(label);
        column->addWidget(value);
        // An explicit minimum overrides the wider one the labels may ask for, so the columns can
        // shrink with the card.
        setMinimumWidth(10);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        uikit::CardSurface::paint(
            painter, QRectF(rect()),
            {.fill = DS::bg(), .border = DS::widgetBorder().opacity(0.8), .cornerRadius = 8, .lineWidth = 1}, *this);
    }
};

}  // namespace

DashboardStatusCard::DashboardStatusCard(std::function<void()> action, const uikit::KitEnvironment& kit,
                                         QWidget* parent)
    : CardSurface(false, parent),
      icon_(new DashboardIconTile(kCardIconSide)),
      title_(new KitLabel(DS::cardTitle(), DS::textPri(), TextFit::oneLine(0.78))),
      subtitle_(new KitLabel(DS::body(), DS::textSec(), TextFit::lines(2))),
      primaryLabel_(new KitLabel(DS::caption(), DS::textTer(), TextFit::oneLine(0.8))),
      primary_(new KitLabel(kPrimaryFont, DS::textPri(), TextFit::lines(2))),
      grid_(new QGridLayout),
      action_(new uikit::ContractActionButton("", "arrow.right.circle", DS::blue(), false, std::move(action), kit)) {
    setMinimumHeight(kMinimumHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    column->setSpacing(kBlockSpacing);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(icon_, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    header->addLayout(titles, 1);
    column->addLayout(header);

    auto* value = new QVBoxLayout;
    value->setSpacing(2);
    value->addWidget(primaryLabel_);
    value->addWidget(primary_);
    column->addLayout(value);

    grid_->setHorizontalSpacing(kGridSpacing);
    grid_->setVerticalSpacing(kGridSpacing);
    for (int col = 0; col < kGridColumns; ++col) grid_->setColumnStretch(col, 1);
    column->addLayout(grid_);
    // Spare height collects here, which keeps the button at the bottom edge when the card is
    // taller than its content.
    column->addStretch(1);
    column->addWidget(action_, 0, Qt::AlignLeft);
}

void DashboardStatusCard::setContent(const DashboardStatusCardContent& content) {
    // Every refresh hands the card its content; only what changed is laid out and drawn again.
    const bool first = !filled_;
    filled_ = true;
    icon_->setSymbol(content.systemImage, content.color);
    title_->setPlainText(content.title);
    subtitle_->setPlainText(content.subtitle);
    primaryLabel_->setPlainText(content.primaryLabel);
    primary_->setColor(content.color);
    primary_->setPlainText(content.primary);
    setMetrics(content.metrics);
    // The first call sets all three values whatever they are: one that happens to equal the
    // default in content_ would otherwise be skipped and never reach the widget.
    if (first || content.actionTitle != content_.actionTitle) action_->setTitle(content.actionTitle);
    if (first || content.isActionDisabled != content_.isActionDisabled) action_->setDisabled(content.isActionDisabled);
    if (first || content.title != content_.title) setAccessibleName(QString::fromStdString(content.title));
    // Stored last, because the comparisons above need the previous content.
    content_ = content;
}

void DashboardStatusCard::setMetrics(const std::vector<DashboardStatusMetric>& metrics) {
    if (tiles_.size() != metrics.size()) {
        // Deleting a tile takes it out of the grid and its two labels with it. The pointers in
        // both vectors dangle from then on, so both are cleared before new tiles are added.
        for (QWidget* tile : tileWidgets_) delete tile;
        tileWidgets_.clear();
        tiles_.clear();
        for (std::size_t index = 0; index < metrics.size(); ++index) {
            auto* label = new KitLabel(DS::caption(), DS::textTer(), TextFit::oneLine(0.75));
            auto* value = new KitLabel(kTileValueFont, DS::textPri(), TextFit::oneLine(0.65));
            auto* tile = new MetricTile(label, value);
            const int at = static_cast<int>(index);
            // Tiles fill the grid row by row: with three columns, index 4 lands in row 4 / 3 = 1
            // and column 4 % 3 = 1.
            grid_->addWidget(tile, at / kGridColumns, at % kGridColumns);
            tileWidgets_.push_back(tile);
            tiles_.emplace_back(label, value);
        }
    }
    // Both vectors now match the metrics in size and order, so one index serves all three; an
    // empty list leaves the grid empty.
    for (std::size_t index = 0; index < metrics.size(); ++index) {
        tiles_[index].first->setPlainText(metrics[index].label);
        tiles_[index].second->setPlainText(metrics[index].value);
        const QString name = QString::fromStdString(metrics[index].label);
        // Setting a name notifies assistive tools even when it is the same, so an equal one is
        // skipped.
        if (tileWidgets_[index]->accessibleName() != name) tileWidgets_[index]->setAccessibleName(name);
    }
}

}  // namespace quillmar::dashboard
