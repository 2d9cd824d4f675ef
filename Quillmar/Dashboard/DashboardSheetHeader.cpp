/*
 * Lays out a sheet's head as one row of icon tile, text column and close button, and passes the
 * button's click on as closeRequested, leaving the closing itself to whoever is connected. The
 * symbol and texts arrive through setContent.
 */
#include "Quillmar/Dashboard/DashboardSheetHeader.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Quillmar/Dashboard/DashboardIconTile.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/LookButton.h"

namespace quillmar::dashboard {
namespace {

using uikit::DS;
using uikit::FontToken;
using uikit::TextFit;

constexpr int kHeaderIconSide = 42;
// The look's measures derive from this side and the 11-point symbol: a padding of (28 - 11) / 2 =
// 8.5 all round, and a radius of 14 that turns the square into a circle.
constexpr int kCloseSide = 28;

}  // namespace

DashboardSheetHeader::DashboardSheetHeader(QWidget* parent)
    : QWidget(parent),
      icon_(new DashboardIconTile(kHeaderIconSide)),
      title_(new uikit::KitLabel(FontToken{.size = 18, .weight = FontToken::Weight::semibold}, DS::textPri(),
                                 TextFit::wrapping())),
      subtitle_(new uikit::KitLabel(DS::body(), DS::textSec(), TextFit::wrapping())),
      close_(new uikit::LookButton(uikit::ButtonLook{
          .systemImage = "xmark",
          .symbolFont = FontToken{.size = 11},
          .content = DS::textSec(),
          .fill = DS::bg(),
          .cornerRadius = kCloseSide / 2.0,
          .horizontalPadding = (kCloseSide - 11) / 2.0,
          .verticalPadding = (kCloseSide - 11) / 2.0,
      })) {
    close_->setFixedSize(kCloseSide, kCloseSide);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 20, 20, 16);
    row->setSpacing(12);
    row->addWidget(icon_, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    // The titles take the row's stretch, so wrapping text gets the width left beside the tile and
    // the button.
    row->addLayout(titles, 1);
    row->addWidget(close_, 0, Qt::AlignTop);
    connect(close_, &QAbstractButton::clicked, this, &DashboardSheetHeader::closeRequested);
}

void DashboardSheetHeader::setContent(const std::string& systemImage, const uikit::DynamicColor& color,
                                      const std::string& title, const std::string& subtitle,
                                      const std::string& closeTitle) {
    icon_->setSymbol(systemImage, color);
    title_->setPlainText(title);
    subtitle_->setPlainText(subtitle);
    // The button shows a symbol without text, so a screen reader needs this name.
    close_->setAccessibleName(QString::fromStdString(closeTitle));
}

}  // namespace quillmar::dashboard
