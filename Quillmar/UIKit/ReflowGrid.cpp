/*
 * Lays cards out in a grid whose column count follows the width. addCard records a card and places
 * it; resizeEvent works out how many columns fit and, when that number changes, has place put
 * every card in its new cell. `cards_` holds the order, so a card's index alone gives its row and
 * column.
 */
#include "Quillmar/UIKit/ReflowGrid.h"

#include <QGridLayout>
#include <QResizeEvent>
#include <algorithm>

namespace quillmar::uikit {
namespace {

// The least width a card takes in a layout.
int narrowest(const QWidget& card) {
    return card.minimumSizeHint().expandedTo(card.minimumSize()).width();
}

}  // namespace

ReflowGrid::ReflowGrid(int columnWidth, int gap, QWidget* parent)
    : QWidget(parent), columnWidth_(columnWidth), gap_(gap), grid_(new QGridLayout(this)) {
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(gap);
    grid_->setVerticalSpacing(gap);
    // The current columns must not set the widget's minimum, or it could not become narrow enough
    // to wrap.
    grid_->setSizeConstraint(QLayout::SetNoConstraint);
}

QSize ReflowGrid::minimumSizeHint() const {
    int widest = 0;
    for (const auto& card : cards_) widest = std::max(widest, narrowest(*card.widget));
    return {widest, grid_->minimumSize().height()};
}

int ReflowGrid::columnsFor(int width, int columnWidth, int gap, int count) {
    if (count <= 0) return 1;
    // One gap is added to the width because the last column has none after it: at column width 300
    // and gap 20, a width of 620 gives 640 / 320 = 2, and 619 gives 1.
    const int fit = columnWidth + gap > 0 ? (width + gap) / (columnWidth + gap) : count;
    return std::clamp(fit, 1, count);
}

void ReflowGrid::addCard(QWidget* card, Qt::Alignment alignment, int stretch) {
    cards_.push_back({card, alignment, stretch});
    // Puts all cards in one row for now; a resize then settles how many columns fit.
    place(std::max(columns_, static_cast<int>(cards_.size())));
}

void ReflowGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int width = event->size().width();
    int columns = columnsFor(width, columnWidth_, gap_, static_cast<int>(cards_.size()));
    // Fewer still where a row's cards together ask for more than the width (longer texts).
    while (columns > 1 && widestRow(columns) > width) --columns;
    if (columns == columns_) return;
    place(columns);
    // The cards take their new places in this pass, not a frame later at their old sizes.
    grid_->activate();
}

int ReflowGrid::widestRow(int columns) const {
    int widest = 0;
    for (std::size_t start = 0; start < cards_.size(); start += static_cast<std::size_t>(columns)) {
        int row = 0;
        for (std::size_t index = start; index < std::min(cards_.size(), start + columns); ++index)
            row += narrowest(*cards_[index].widget) + (index > start ? gap_ : 0);
        widest = std::max(widest, row);
    }
    return widest;
}

void ReflowGrid::place(int columns) {
    // The item count matters too: after a resize with no cards the column count is already 1, and
    // the first card must still be placed.
    if (columns == columns_ && grid_->count() == static_cast<int>(cards_.size())) return;
    // The layout remembers stretches, so going from 3 columns to 2 would leave the empty third one
    // taking width.
    for (int column = 0; column < std::max(columns_, columns); ++column) grid_->setColumnStretch(column, 0);
    columns_ = columns;
    std::vector<int> stretches(static_cast<std::size_t>(columns), 0);
    for (std::size_t index = 0; index < cards_.size(); ++index) {
        const auto& card = cards_[index];
        const int column = static_cast<int>(index) % columns;
        grid_->removeWidget(card.widget);
        grid_->addWidget(card.widget, static_cast<int>(index) / columns, column, card.alignment);
        // A column takes the largest stretch among its cards: 1, 2 and 3 over two columns give 3
        // and 2.
        stretches[static_cast<std::size_t>(column)] =
            std::max(stretches[static_cast<std::size_t>(column)], card.stretch);
    }
    for (int column = 0; column < columns; ++column)
        grid_->setColumnStretch(column, stretches[static_cast<std::size_t>(column)]);
}

}  // namespace quillmar::uikit
