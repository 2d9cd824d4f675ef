/*
 * Builds a card with a title, a button beside it and a subtitle below, and forwards clicks to the
 * callback given at construction. The constructor only arranges the widgets; their texts come from
 * refresh(), which runs through the language subscription. The environment is held by reference
 * and must outlive the banner.
 */
#include "Quillmar/Power/OnlyPowerUsageBanner.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/FollowLanguage.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/LookButton.h"

namespace quillmar::power {

using uikit::DS;

OnlyPowerUsageBanner::OnlyPowerUsageBanner(std::function<void()> openUsage, const uikit::KitEnvironment& kit,
                                           QWidget* parent)
    : QWidget(parent),
      kit_(kit),
      title_(new uikit::KitLabel(DS::cardTitle(), DS::textPri(), uikit::TextFit::wrapping())),
      subtitle_(new uikit::KitLabel(DS::body(), DS::textSec(), uikit::TextFit::wrapping())),
      open_(new uikit::LookButton) {
    open_->setFocusPolicy(Qt::StrongFocus);
    open_->setCursor(Qt::PointingHandCursor);
    // The lambda owns the callback, and an empty one makes the click do nothing instead of
    // throwing. With this as context, the connection ends with the banner.
    connect(open_, &QAbstractButton::clicked, this, [openUsage = std::move(openUsage)] {
        if (openUsage) openUsage();
    });
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    // The stretch of 1 gives spare width to the title, so the button keeps its own size.
    header->addWidget(title_, 1);
    header->addWidget(open_, 0, Qt::AlignVCenter);
    // Installing the layout on the banner makes it the parent of the widgets created above without
    // one.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(6);
    column->addLayout(header);
    column->addWidget(subtitle_);
    languageSubscription_ = uikit::followLanguage(kit_, [this] { refresh(); });
}

OnlyPowerUsageBanner::~OnlyPowerUsageBanner() = default;

void OnlyPowerUsageBanner::refresh() {
    title_->setPlainText(kit_.tr("power.energy.banner.title"));
    subtitle_->setPlainText(kit_.tr("power.energy.banner.subtitle"));
    open_->setLook({.title = kit_.tr("power.energy.open"),
                    .systemImage = "chart.xyaxis.line",
                    .titleFont = {13, uikit::FontToken::Weight::semibold},
                    .symbolFont = {13},
                    .content = uikit::DynamicColor::white(),
                    .fill = DS::blue(),
                    .cornerRadius = 8,
                    .horizontalPadding = 12,
                    .verticalPadding = 6,
                    .spacing = 6});
    // Set again with each refresh, so the spoken name follows the language along with the visible
    // title.
    open_->setAccessibleName(QString::fromStdString(kit_.tr("power.energy.open")));
}

void OnlyPowerUsageBanner::paintEvent(QPaintEvent*) {
    // Qt paints a parent before its children, so the card lies beneath the labels and the button.
    QPainter painter(this);
    uikit::CardSurface::paint(painter, QRectF(rect()), uikit::CardSurfaceStyle::card(false), *this);
}

}  // namespace quillmar::power
