/*
 * Lays out a card with a title, a subtitle and a status badge above optional content. The model
 * holds the raw texts, and refresh() copies title and subtitle into the labels and decides whether
 * the badge shows. The badge has its own model and language subscription, so the panel hands it a
 * new status directly and leaves its text alone on a language change.
 */
#include "Quillmar/UIKit/ContractPanel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Quillmar/UIKit/ContractBadge.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/FollowLanguage.h"
#include "Quillmar/UIKit/KitLabel.h"

namespace quillmar::uikit {

// The status is copied into model_ and then moved into the badge. This works because the header
// declares model_ before badge_; swapping them would leave the model with a moved-from string.
ContractPanel::ContractPanel(std::string title, std::string subtitle, std::string status, DynamicColor statusColor,
                             QWidget* content, const KitEnvironment& environment, QWidget* parent)
    : CardSurface(false, parent),
      model_(std::move(title), std::move(subtitle), status, statusColor, environment),
      title_(new KitLabel(DS::cardTitle(), DS::textPri(), TextFit::lines(2))),
      subtitle_(new KitLabel(DS::body(), DS::textSec(), TextFit::lines(2))),
      badge_(new ContractBadge(std::move(status), statusColor, environment)),
      content_(content) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    header->addLayout(texts, 1);
    // With stretch 0 against 1 for the texts, the badge keeps its own width and the texts take the
    // rest.
    header->addWidget(badge_, 0, Qt::AlignTop);
    // Until this call the header layout belongs to no widget; now the panel becomes the parent of
    // both labels and the badge.
    column->addLayout(header);
    // Content may be null; otherwise this makes the panel its parent and so its owner.
    if (content_) column->addWidget(content_);
    // Takes up spare height, so that header and content stay at the top of a tall card.
    column->addStretch(1);

    languageSubscription_ = followLanguage(environment, [this] { refresh(); });
}

ContractPanel::~ContractPanel() = default;

void ContractPanel::setTitle(std::string title) {
    model_.setTitle(std::move(title));
    refresh();
}

void ContractPanel::setSubtitle(std::string subtitle) {
    model_.setSubtitle(std::move(subtitle));
    refresh();
}

void ContractPanel::setStatus(std::string status, DynamicColor statusColor) {
    // Copy first: the same string is moved into the badge below.
    model_.setStatus(status);
    model_.setStatusColor(statusColor);
    badge_->setTitle(std::move(status));
    badge_->setColor(statusColor);
    refresh();
}

void ContractPanel::refresh() {
    title_->setPlainText(model_.title());
    subtitle_->setPlainText(model_.subtitle());
    badge_->setVisible(model_.showsStatus());
}

}  // namespace quillmar::uikit
