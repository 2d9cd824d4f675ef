/*
 * Shows a translated title above a card holding one message. The constructor builds the labels
 * without text, and retranslate() fills them from the kit through the language subscription. The
 * kit is held by reference, so it must outlive the page.
 */
#include "Quillmar/Shell/PagePlaceholder.h"

#include <QVBoxLayout>

#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/FollowLanguage.h"
#include "Quillmar/UIKit/KitLabel.h"

namespace quillmar::shell {

using uikit::DS;
using uikit::KitLabel;
using uikit::TextFit;

PagePlaceholder::PagePlaceholder(std::string titleKey, const uikit::KitEnvironment& kit, QWidget* parent)
    : QWidget(parent), titleKey_(std::move(titleKey)), kit_(kit) {
    setObjectName(QStringLiteral("quillmar-page-placeholder"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(24, 24, 24, 24);
    page->setSpacing(16);

    title_ = new KitLabel(uikit::FontToken{.size = 22, .weight = uikit::FontToken::Weight::semibold}, DS::textPri(),
                          TextFit::lines(2));
    page->addWidget(title_);

    // Created without a parent; adding it to the page's layout hands ownership to this widget.
    auto* card = new uikit::CardSurface;
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(20, 18, 20, 18);
    message_ = new KitLabel(DS::body(), DS::textSec(), TextFit::wrapping());
    cardLayout->addWidget(message_);
    page->addWidget(card);
    page->addStretch(1);

    // The callback uses both labels, so it is registered only after they exist.
    language_ = uikit::followLanguage(kit_, [this] { retranslate(); });
}

QString PagePlaceholder::title() const {
    return title_->text();
}

QString PagePlaceholder::message() const {
    return message_->text();
}

void PagePlaceholder::retranslate() {
    title_->setPlainText(kit_.tr(titleKey_));
    message_->setPlainText(kit_.tr(kMessageKey));
    // Screen readers take these names, so they are renewed together with the visible text.
    setAccessibleName(title_->text());
    message_->setAccessibleName(message_->text());
}

}  // namespace quillmar::shell
