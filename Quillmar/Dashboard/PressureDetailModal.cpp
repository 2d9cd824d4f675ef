#include "Quillmar/Dashboard/PressureDetailModal.h"

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Quillmar/Dashboard/DashboardSheetCard.h"
#include "Quillmar/Dashboard/DashboardSheetHeader.h"
#include "Quillmar/Dashboard/PressureDetailContent.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DividerLine.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::dashboard {
namespace {

using uikit::DS;
using uikit::FontToken;
using uikit::KitLabel;
using uikit::TextFit;

constexpr int kSections = 5;

}  // namespace

PressureDetailModal::PressureDetailModal(PressureDetail detail, const uikit::KitEnvironment& kit, QWidget* parent)
    : QDialog(parent),
      detail_(detail),
      kit_(kit),
      header_(new DashboardSheetHeader),
      scroll_(new QScrollArea),
      list_(new QVBoxLayout) {
    setFixedSize(kWidth, kHeight);
    setSizeGripEnabled(false);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(header_);
    root->addWidget(new uikit::DividerLine);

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
        column->addWidget(title);
        column->addWidget(body);
        list_->addWidget(card);
        sections_.push_back({title, body});
    }
    list_->addStretch(1);
    scroll_->setWidget(content);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    root->addWidget(scroll_, 1);

    connect(header_, &DashboardSheetHeader::closeRequested, this, &QDialog::reject);
    language_ = kit_.selectedLanguage.subscribe([this](const std::string&) { refresh(); });
    refresh();
}

void PressureDetailModal::setDetail(PressureDetail detail) {
    if (detail == detail_) return;
    detail_ = detail;
    refresh();
    scroll_->verticalScrollBar()->setValue(0);
}

void PressureDetailModal::refresh() {
    const std::string lang = kit_.language();
    const auto head = PressureDetailContent::header(detail_, lang, kit_.localizer);
    header_->setContent(head.systemImage, head.color, head.title, head.subtitle, kit_.tr("common.close"));
    const auto sections = PressureDetailContent::sections(detail_, lang, kit_.localizer);
    for (std::size_t index = 0; index < sections.size() && index < sections_.size(); ++index) {
        sections_[index].title->setPlainText(sections[index].title);
        sections_[index].body->setPlainText(sections[index].body);
    }
    setWindowTitle(QString::fromStdString(head.title));
    setAccessibleName(windowTitle());
}

void PressureDetailModal::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), uikit::KitTheme::color(DS::card(), *this));
}

}  // namespace quillmar::dashboard
