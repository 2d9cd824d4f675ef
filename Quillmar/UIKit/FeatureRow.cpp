#include "Quillmar/UIKit/FeatureRow.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Quillmar/UIKit/BusySpinner.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DSFeatureActionButton.h"
#include "Quillmar/UIKit/DSMoreButton.h"
#include "Quillmar/UIKit/DetailModal.h"
#include "Quillmar/UIKit/FeatureRowAdjustmentPanel.h"
#include "Quillmar/UIKit/KitBadge.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/ToggleSwitch.h"

namespace quillmar::uikit {
namespace {

constexpr int kPadding = FeatureRow::kTextInset;
// A long status wraps (to as many lines as it needs, never cut: it is the reason the user acts
// on) rather than taking the width the name and summary need.
constexpr int kStatusPreferredWidth = 200;

KitBadge::Style badgeStyle() {
    return KitBadge::Style{.font = FontToken{.size = 10},
                           .text = DynamicColor::white(),
                           .fill = DS::grey(),
                           .horizontalPadding = 8,
                           .verticalPadding = 3,
                           .cornerRadius = 4};
}

// The adjustment panel's sections and the texts they were built with; the values themselves
// are read through the bindings on every refresh.
bool samePanelSections(const FeatureRowInputs& a, const FeatureRowInputs& b) {
    if (a.keyAssignments.size() != b.keyAssignments.size()) return false;
    for (std::size_t index = 0; index < a.keyAssignments.size(); ++index)
        if (a.keyAssignments[index].label != b.keyAssignments[index].label) return false;
    return a.keyAssignmentsTitle == b.keyAssignmentsTitle &&
           a.distanceAdjustment.has_value() == b.distanceAdjustment.has_value() &&
           a.pointerSpeed.has_value() == b.pointerSpeed.has_value() &&
           a.scrollSpeed.has_value() == b.scrollSpeed.has_value() &&
           a.audioBalance.has_value() == b.audioBalance.has_value() &&
           a.countAdjustment.has_value() == b.countAdjustment.has_value() &&
           a.countAdjustmentTitle == b.countAdjustmentTitle &&
           a.countAdjustmentApplyTitle == b.countAdjustmentApplyTitle &&
           static_cast<bool>(a.onCountAdjustmentApply) == static_cast<bool>(b.onCountAdjustmentApply);
}

}  // namespace

FeatureRow::FeatureRow(FeatureRowInputs inputs, const KitEnvironment& environment, QWidget* parent)
    : CardSurface(false, parent),
      model_(std::move(inputs), environment),
      environment_(environment),
      title_(new KitLabel(DS::cardTitle(), DS::textPri())),
      summary_(new KitLabel(DS::body(), DS::textSec())),
      spinner_(new BusySpinner),
      status_(new KitLabel(FontToken{.size = 11}, DS::textSec(), TextFit::wrapping())),
      switch_(new ToggleSwitch),
      badge_(new KitBadge(badgeStyle())),
      accessory_(new DSFeatureActionButton({}, {}, DS::blue(), DynamicColor::white(), {})),
      panelSlot_(new QWidget),
      more_(new DSMoreButton({}, {})) {
    summary_->setLineSpacing(4);
    status_->setTextAlignment(Qt::AlignRight);
    status_->setPreferredTextWidth(kStatusPreferredWidth);

    auto* card = new QVBoxLayout(this);
    card->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    card->setSpacing(8);

    auto* mainLine = new QHBoxLayout;
    mainLine->setSpacing(16);
    auto* textColumn = new QVBoxLayout;
    textColumn->setSpacing(8);
    // Centred against a taller control column; the texts keep the height they need.
    textColumn->addStretch(1);
    textColumn->addWidget(title_);
    textColumn->addWidget(summary_);
    textColumn->addStretch(1);
    mainLine->addLayout(textColumn, 1);

    // Centred by stretches rather than by an alignment: an aligned layout is given the height
    // of its size hint, which is too low for a status wrapped at a narrower width than hinted.
    auto* controlColumn = new QVBoxLayout;
    controlColumn->setSpacing(12);
    controlColumn->addStretch(1);
    auto* controlLine = new QHBoxLayout;
    controlLine->setSpacing(8);
    // The switch closes the line at the card's trailing edge, whatever else a row shows (a
    // badge, a wider action button below), so the switches of a page's cards form one column.
    controlLine->addStretch(1);
    controlLine->addWidget(spinner_, 0, Qt::AlignVCenter);
    controlLine->addWidget(status_, 0, Qt::AlignVCenter);
    controlLine->addWidget(badge_, 0, Qt::AlignVCenter);
    controlLine->addWidget(switch_, 0, Qt::AlignVCenter);
    controlColumn->addLayout(controlLine);
    controlColumn->addWidget(accessory_, 0, Qt::AlignRight);
    controlColumn->addStretch(1);
    mainLine->addLayout(controlColumn, 0);
    card->addLayout(mainLine);

    auto* panelLayout = new QVBoxLayout(panelSlot_);
    panelLayout->setContentsMargins(0, 4, 0, 0);
    card->addWidget(panelSlot_);
    card->addSpacing(4);
    card->addWidget(more_, 0, Qt::AlignLeft);

    connect(switch_, &ToggleSwitch::toggleRequested, this, [this](bool newValue) {
        model_.requestToggle(newValue);
        refresh();
    });
    connect(accessory_, &QAbstractButton::clicked, this, [this] { model_.pressAccessory(); });
    connect(more_, &QAbstractButton::clicked, this, [this] {
        if (model_.pressMore()) openDetailModal();
    });

    languageSubscription_ = environment_.selectedLanguage.subscribe([this](const std::string&) { refresh(); });
    profileSubscription_ =
        environment_.hardwareProfile.subscribe([this](const shared::HardwareProfile&) { refresh(); });
    rebuildPanel();
    refresh();
}

FeatureRow::~FeatureRow() {
    if (modal_) modal_->close();
}

void FeatureRow::setInputs(FeatureRowInputs inputs) {
    // A page passes its inputs again on every change of its model. A panel that keeps its
    // sections is kept and refreshed: built again it would take a drag or the keyboard focus
    // from under the user, and leave the page shorter for a moment, which moves a scrolled list.
    const bool sameSections = panel_ && samePanelSections(model_.inputs(), inputs);
    model_.setInputs(std::move(inputs));
    if (!sameSections || !model_.showsAdjustmentPanel()) rebuildPanel();
    refresh();
}

void FeatureRow::rebuildPanel() {
    if (panel_) {
        // Removed at once; deleted later, as the request may come from one of its own controls.
        panel_->hide();
        panelSlot_->layout()->removeWidget(panel_);
        panel_->deleteLater();
        panel_ = nullptr;
    }
    if (model_.showsAdjustmentPanel()) {
        panel_ = new FeatureRowAdjustmentPanel(model_);
        panelSlot_->layout()->addWidget(panel_);
    }
    panelSlot_->setVisible(panel_ != nullptr);
}

void FeatureRow::refresh() {
    setDebugOnly(model_.isDebugCard());
    const QString title = QString::fromStdString(model_.title());
    title_->setPlainText(title);
    summary_->setPlainText(model_.summary());

    // A hidden widget stays in the accessible tree: a name left on an idle spinner would be read
    // out as work in progress on every row.
    const bool busy = model_.showsBusySpinner();
    spinner_->setVisible(busy);
    spinner_->setAccessibleName(busy ? QString::fromStdString(model_.busySpinnerAccessibleName()) : QString());

    const auto status = model_.visibleStatusText();
    status_->setVisible(status.has_value());
    status_->setPlainText(status.value_or(std::string()));
    status_->setToken(model_.statusFont());
    status_->setColor(model_.statusColor());

    switch_->setVisible(model_.showsToggle());
    switch_->setEnabled(model_.isToggleEnabled());
    switch_->setChecked(model_.isOn());
    switch_->setAccessibleName(title);

    const auto badge = model_.badgeText();
    badge_->setVisible(badge.has_value());
    badge_->setText(badge.value_or(std::string()));

    accessory_->setVisible(model_.showsAccessory());
    if (model_.showsAccessory()) {
        accessory_->setModel(model_.accessoryButton());
        accessory_->setOpacity(model_.accessoryOpacity());
        accessory_->setEnabled(model_.isAccessoryEnabled());
    }

    if (panel_) panel_->refresh();
    more_->setTitle(model_.moreTitle());
    if (modal_) modal_->update();
}

void FeatureRow::openDetailModal() {
    // One sheet at a time: a second press while it is open does nothing.
    if (showModal_ && modal_) return;
    modal_ = DetailModal::present(model_.inputs().spec, Binding<bool>::to(showModal_), this, environment_);
}

DetailModal* FeatureRow::detailModal() const {
    return modal_.data();
}

}  // namespace quillmar::uikit
