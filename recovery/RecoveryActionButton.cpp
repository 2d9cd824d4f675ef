/*
 * Draws a push button from two stacked labels in a vertical layout and lets its height follow its
 * width. The constructor fixes texts, margins and size policy; afterwards layouts ask
 * heightForWidth for the height, and a change of the enabled state reaches the labels through
 * changeEvent and applyColours.
 */
#include "recovery/RecoveryActionButton.h"

#include <QEvent>
#include <QVBoxLayout>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"

namespace quillmar::recovery {
namespace {

constexpr int kHorizontalInset = 16;
constexpr int kVerticalInset = 10;
constexpr uikit::FontToken kTitleFont{.size = 16, .weight = uikit::FontToken::Weight::semibold};

}  // namespace

RecoveryActionButton::RecoveryActionButton(const QString& title, const QString& subtitle, QWidget* parent)
    : QPushButton(parent),
      title_(new uikit::KitLabel(kTitleFont, uikit::DS::textPri(), uikit::TextFit::oneLine(0.8))),
      subtitle_(new uikit::KitLabel(uikit::DS::body(), uikit::DS::textSec(), uikit::TextFit::lines(2))) {
    title_->setPlainText(title);
    subtitle_->setPlainText(subtitle);
    // The labels only draw: clicks go to the button.
    for (auto* label : {title_, subtitle_}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The texts live in the child labels, so the button has to be given its name and description
    // for screen readers.
    setAccessibleName(title);
    setAccessibleDescription(subtitle);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kHorizontalInset, kVerticalInset, kHorizontalInset, kVerticalInset);
    layout->setSpacing(4);
    layout->addStretch(1);
    layout->addWidget(title_);
    layout->addWidget(subtitle_);
    layout->addStretch(1);

    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMinimumHeight(kHeight);
}

int RecoveryActionButton::heightForWidth(int width) const {
    const int inner = width - 2 * kHorizontalInset;
    // Must match the layout's margins and spacing of 4. At width 360 the labels get 328; heights
    // of 24 and 20 need 68, so 82 is returned, and the button grows once they exceed 58 together.
    const int needed = 2 * kVerticalInset + title_->heightForWidth(inner) + 4 + subtitle_->heightForWidth(inner);
    return std::max(kHeight, needed);
}

QSize RecoveryActionButton::sizeHint() const {
    return {360, kHeight};
}

QSize RecoveryActionButton::minimumSizeHint() const {
    return {200, kHeight};
}

void RecoveryActionButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    // The event also arrives when a parent is enabled or disabled.
    if (event->type() == QEvent::EnabledChange) applyColours();
}

void RecoveryActionButton::applyColours() {
    title_->setColor(isEnabled() ? uikit::DS::textPri() : uikit::DS::textDisabled());
    subtitle_->setColor(isEnabled() ? uikit::DS::textSec() : uikit::DS::textDisabled());
}

}  // namespace quillmar::recovery
