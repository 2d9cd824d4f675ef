/*
 * Shows the explanation of one pressure measure as a header over a scrolling column of cards. The
 * constructor builds a fixed set of empty cards once and keeps their labels; refresh then rewrites
 * the texts in place, both for another measure and for another language. No card is created or
 * removed after construction.
 */
#include "Quillmar/Dashboard/PressureDetailModal.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Quillmar/Dashboard/DashboardSheetCard.h"
#include "Quillmar/Dashboard/DashboardSheetHeader.h"
#include "Quillmar/Dashboard/PressureDetailContent.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/FollowLanguage.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/PageScroll.h"

namespace quillmar::dashboard {
namespace {

using uikit::DS;
using uikit::FontToken;
using uikit::KitLabel;
using uikit::TextFit;

// Has to match the number of sections PressureDetailContent::sections returns, as refresh fills
// only as many as there are cards.
constexpr int kSections = 5;

}  // namespace

PressureDetailModal::PressureDetailModal(PressureDetail detail, const uikit::KitEnvironment& kit, QWidget* parent)
    : DashboardSheet(kWidth, kHeight, parent),
      detail_(detail),
      kit_(kit),
      scroll_(new QScrollArea),
      list_(new QVBoxLayout) {
    auto* content = new QWidget;
    content->setLayout(list_);
    list_->setContentsMargins(20, 16, 20, 20);
    list_->setSpacing(10);
    for (int index = 0; index < kSections; ++index) {
        auto* card = new DashboardSheetCard(DS::bg(), DS::widgetBorder());
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(14, 12, 14, 12);
        column->setSpacing(6);
        auto* title = new KitLabel(FontToken{.size = 14, .weight = FontToken::Weight::semibold}, DS::textPri(),
                                   TextFit::wrapping());
        auto* body = new KitLabel(DS::body(), DS::textSec(), TextFit::wrapping());
        body->setLineSpacing(4);
        // The labels are created without a parent; adding them to the card's layout makes the card
        // their owner.
        column->addWidget(title);
        column->addWidget(body);
        list_->addWidget(card);
        sections_.push_back({title, body});
    }
    // Takes up the spare height below the last card, so the cards are not stretched apart.
    list_->addStretch(1);
    uikit::setSeeThroughContent(*scroll_, content);
    uikit::makeReflowScroll(*scroll_, Qt::ScrollBarAlwaysOn);
    sheetColumn()->addWidget(scroll_, 1);

    // Comes after the cards are built, because refresh writes into sections_.
    language_ = uikit::followLanguage(kit_, [this] { refresh(); });
}

void PressureDetailModal::setDetail(PressureDetail detail) {
    // Choosing the measure already shown keeps the reader's scroll position.
    if (detail == detail_) return;
    detail_ = detail;
    refresh();
    // Another measure starts at its top; a language change runs refresh alone and does not reset
    // the position here.
    scroll_->verticalScrollBar()->setValue(0);
}

void PressureDetailModal::refresh() {
    const std::string lang = kit_.language();
    const auto head = PressureDetailContent::header(detail_, lang, kit_.localizer);
    header()->setContent(head.systemImage, head.color, head.title, head.subtitle, kit_.tr("common.close"));
    const auto sections = PressureDetailContent::sections(detail_, lang, kit_.localizer);
    // Stops at the shorter list, so a mismatch in count never reads past either one.
    for (std::size_t index = 0; index < sections.size() && index < sections_.size(); ++index) {
        sections_[index].title->setPlainText(sections[index].title);
        sections_[index].body->setPlainText(sections[index].body);
    }
    setWindowTitle(QString::fromStdString(head.title));
    // Reads the title set just above; in the reverse order it would pick up the previous one.
    setAccessibleName(windowTitle());
}

}  // namespace quillmar::dashboard
