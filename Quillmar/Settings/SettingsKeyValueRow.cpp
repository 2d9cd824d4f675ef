/*
 * Places a label at the left of a row and its value at the right, both wrapping and centred
 * vertically against each other.
 */
#include "Quillmar/Settings/SettingsKeyValueRow.h"

#include <QHBoxLayout>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"

namespace quillmar::settings {

using uikit::DS;
using uikit::FontToken;

SettingsKeyValueRow::SettingsKeyValueRow(const std::string& label, const std::string& value, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(8);
    label_ = new uikit::KitLabel(FontToken{.size = 12}, DS::textSec(), uikit::TextFit::wrapping());
    value_ = new uikit::KitLabel(FontToken{.size = 13, .weight = FontToken::Weight::semibold}, DS::textPri(),
                                 uikit::TextFit::wrapping());
    value_->setTextAlignment(Qt::AlignRight);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    // Together with the row's spacing this keeps label and value at least 16 apart.
    row->addSpacing(8);
    // The stretch and the value have a factor of 1 and the label has 0, so spare width goes to
    // those two.
    row->addStretch(1);
    row->addWidget(value_, 1, Qt::AlignVCenter);
    setTexts(label, value);
}

void SettingsKeyValueRow::setTexts(const std::string& label, const std::string& value) {
    label_->setPlainText(label);
    value_->setPlainText(value);
}

}  // namespace quillmar::settings
