/*
 * Shows choices as buttons in a grid that it places itself, without a Qt layout. setChoices stores
 * the choices, restyles the buttons and places them; a click passes the chosen value to the
 * callback and leaves it to the owner to call setChoices with the new selection. buttons_ and
 * choices_ run in parallel, index for index. Height reporting and placement share columnsFor and
 * rowHeight, so the height asked for matches the rows drawn.
 */
#include "Quillmar/Settings/SettingsChoiceButtons.h"

#include <algorithm>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/LookButton.h"

namespace quillmar::settings {

using uikit::DS;

SettingsChoiceButtons::SettingsChoiceButtons(Style style, std::function<void(const std::string&)> choose,
                                             QWidget* parent)
    : QWidget(parent), style_(style), choose_(std::move(choose)) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SettingsChoiceButtons::setChoices(const std::vector<Choice>& choices, const std::string& selected) {
    // Buttons are rebuilt only when their number changes; otherwise they are reused with new
    // looks.
    if (choices.size() != buttons_.size()) {
        // The callback of a click may lead back here, so the button still handling that click must
        // not be deleted at once.
        for (auto* button : buttons_) button->deleteLater();
        buttons_.clear();
        for (std::size_t index = 0; index < choices.size(); ++index) {
            auto* button = new uikit::LookButton({}, this);
            // The index is captured, not the value, so a reused button reports whatever choice it
            // now stands for.
            connect(button, &QAbstractButton::clicked, this, [this, index] {
                if (index < choices_.size() && choose_) choose_(choices_[index].value);
            });
            // Qt does not show children added to a parent that is already visible.
            button->show();
            buttons_.push_back(button);
        }
    }
    choices_ = choices;
    for (std::size_t index = 0; index < choices_.size(); ++index) {
        const bool isSelected = choices_[index].value == selected;
        buttons_[index]->setLook(uikit::ButtonLook{
            .title = choices_[index].label,
            .titleFont = uikit::FontToken{.size = style_.fontSize, .weight = uikit::FontToken::Weight::semibold},
            .titleFit = uikit::TextFit::oneLine(style_.minimumScale),
            .content = isSelected ? uikit::DynamicColor::white() : DS::textSec(),
            .fill = isSelected ? DS::blue() : DS::interactiveSurface(),
            .cornerRadius = 8,
            .horizontalPadding = 8,
            .verticalPadding = 7,
        });
        // Must come first: setChecked has no effect on a button that is not checkable.
        buttons_[index]->setCheckable(true);
        buttons_[index]->setChecked(isSelected);
        buttons_[index]->setAccessibleName(QString::fromStdString(choices_[index].label));
        buttons_[index]->setObjectName(QString::fromStdString("choice-" + choices_[index].value));
    }
    updateGeometry();
    // The widget's size may stay the same, in which case no resize event would place new buttons.
    place();
}

// Gives the first match if values repeat, and nullptr if none matches.
uikit::LookButton* SettingsChoiceButtons::button(const std::string& value) const {
    for (std::size_t index = 0; index < choices_.size(); ++index)
        if (choices_[index].value == value) return buttons_[index];
    return nullptr;
}

int SettingsChoiceButtons::columnsFor(int width) const {
    const int count = std::max<int>(1, static_cast<int>(buttons_.size()));
    if (style_.minimumCellWidth <= 0) return count;
    // The last cell needs no gap after it, hence the spacing added to the width. With cells of 112
    // and gaps of 8, a width of 472 gives 480 / 120 = 4 columns, and 471 gives 3.
    return std::clamp((width + style_.spacing) / (style_.minimumCellWidth + style_.spacing), 1, count);
}

int SettingsChoiceButtons::rowHeight() const {
    int height = style_.minimumHeight;
    for (const auto* button : buttons_) height = std::max(height, button->sizeHint().height());
    return height;
}

int SettingsChoiceButtons::heightForWidth(int width) const {
    const int count = static_cast<int>(buttons_.size());
    if (count == 0) return 0;
    const int columns = columnsFor(width);
    // Rounds up: 5 buttons in 4 columns give (5 + 3) / 4 = 2 rows.
    const int rows = (count + columns - 1) / columns;
    return rows * rowHeight() + (rows - 1) * style_.spacing;
}

QSize SettingsChoiceButtons::sizeHint() const {
    const int count = std::max<int>(1, static_cast<int>(buttons_.size()));
    const int cell = std::max(style_.minimumCellWidth, 80);
    const int width = count * cell + (count - 1) * style_.spacing;
    return QSize(width, heightForWidth(width));
}

QSize SettingsChoiceButtons::minimumSizeHint() const {
    const int width = style_.minimumCellWidth > 0 ? style_.minimumCellWidth : sizeHint().width() / 2;
    return QSize(width, heightForWidth(width));
}

void SettingsChoiceButtons::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void SettingsChoiceButtons::place() {
    const int count = static_cast<int>(buttons_.size());
    if (count == 0) return;
    const int columns = columnsFor(width());
    // Pixels left over by the division stay at the right edge.
    const int cellWidth = (width() - (columns - 1) * style_.spacing) / columns;
    const int height = rowHeight();
    for (int index = 0; index < count; ++index) {
        const int row = index / columns;
        const int column = index % columns;
        buttons_[index]->setGeometry(column * (cellWidth + style_.spacing), row * (height + style_.spacing), cellWidth,
                                     height);
    }
}

}  // namespace quillmar::settings
