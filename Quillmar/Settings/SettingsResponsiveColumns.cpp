#include "Quillmar/Settings/SettingsResponsiveColumns.h"

#include <QBoxLayout>
#include <algorithm>

namespace quillmar::settings {
namespace {

QVBoxLayout* columnLayout(QWidget* column) {
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(SettingsResponsiveColumns::kSpacing);
    // The cards keep their own heights; what is left stays below them.
    layout->addStretch(1);
    return layout;
}

int columnHeight(const QWidget* column, int width) {
    return column->layout()->hasHeightForWidth() ? column->layout()->heightForWidth(width)
                                                 : column->sizeHint().height();
}

}  // namespace

SettingsResponsiveColumns::SettingsResponsiveColumns(QWidget* parent)
    : QWidget(parent), left_(new QWidget), right_(new QWidget) {
    leftLayout_ = columnLayout(left_);
    rightLayout_ = columnLayout(right_);
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(kSpacing);
    layout_->addWidget(left_, 1);
    layout_->addWidget(right_, 1);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SettingsResponsiveColumns::addLeft(QWidget* card) {
    leftLayout_->insertWidget(leftLayout_->count() - 1, card);
}
void SettingsResponsiveColumns::addRight(QWidget* card) {
    rightLayout_->insertWidget(rightLayout_->count() - 1, card);
}

int SettingsResponsiveColumns::twoColumnWidth() const {
    const int column =
        std::max({kMinimumColumnWidth, left_->minimumSizeHint().width(), right_->minimumSizeHint().width()});
    return column * 2 + kSpacing;
}

int SettingsResponsiveColumns::heightForWidth(int width) const {
    if (width >= twoColumnWidth()) {
        const int column = (width - kSpacing) / 2;
        return std::max(columnHeight(left_, column), columnHeight(right_, column));
    }
    return columnHeight(left_, width) + kSpacing + columnHeight(right_, width);
}

QSize SettingsResponsiveColumns::sizeHint() const {
    const int width = twoColumnWidth();
    return QSize(width, heightForWidth(width));
}

QSize SettingsResponsiveColumns::minimumSizeHint() const {
    const int width = std::max(left_->minimumSizeHint().width(), right_->minimumSizeHint().width());
    // No height of their own: the height they need comes from heightForWidth at the width they
    // get. A floor of the one column they stack into at their narrowest (or of their cards at
    // theirs) would hold the page that tall at every width, and it would scroll on into blank
    // space below its cards.
    return QSize(width, 0);
}

void SettingsResponsiveColumns::resizeEvent(QResizeEvent* event) {
    arrange(width());
    QWidget::resizeEvent(event);
}

void SettingsResponsiveColumns::arrange(int width) {
    const bool twoColumns = width >= twoColumnWidth();
    if (twoColumns == twoColumns_) return;
    twoColumns_ = twoColumns;
    layout_->setDirection(twoColumns ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    layout_->activate();
}

}  // namespace quillmar::settings
