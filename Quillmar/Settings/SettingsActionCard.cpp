/*
 * Puts a progress bar and its text under a card's header and button. The card's fields go through
 * SettingsHeadedCard, while setProgress touches only the progress part, so either can be refreshed
 * without the other.
 */
#include "Quillmar/Settings/SettingsActionCard.h"

#include <QVBoxLayout>
#include <utility>

#include "Quillmar/Settings/SettingsProgressBar.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"

namespace quillmar::settings {

using uikit::DS;

SettingsActionCard::SettingsActionCard(QWidget* parent) : SettingsActionCard(Fields{}, parent) {}

SettingsActionCard::SettingsActionCard(Fields fields, QWidget* parent)
    : QWidget(parent),
      progress_(new QWidget),
      progressBar_(new SettingsProgressBar),
      progressLabel_(new uikit::KitLabel(DS::caption(), DS::textSec(), uikit::TextFit::wrapping())),
      card_(*this, progress_, SettingsHeadedCard::ButtonPlacement::centred) {
    auto* progressRow = new QVBoxLayout(progress_);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->setSpacing(6);
    progressRow->addWidget(progressBar_);
    progressRow->addWidget(progressLabel_);
    // Hidden explicitly, so showing the card does not reveal an empty progress line; setProgress
    // decides from here on.
    progress_->hide();
    setFields(std::move(fields));
}

void SettingsActionCard::setFields(Fields fields) {
    // The tint is read before the next line moves the fields away.
    progressBar_->setTint(fields.tint);
    card_.setFields(std::move(fields));
}

void SettingsActionCard::setProgress(const std::optional<ProgressLine>& progress) {
    progress_->setVisible(progress.has_value());
    // Without progress the bar and label keep their last values, unseen.
    if (!progress) return;
    progressBar_->setFraction(progress->fraction);
    progressLabel_->setPlainText(progress->text);
}

}  // namespace quillmar::settings
