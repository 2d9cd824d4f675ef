#pragma once

#include <QPointer>
#include <memory>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/FeatureRowInputs.h"
#include "Quillmar/UIKit/FeatureRowModel.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {

class BusySpinner;
class DSFeatureActionButton;
class DSMoreButton;
class DetailModal;
class FeatureRowAdjustmentPanel;
class KitBadge;
class KitLabel;
class ToggleSwitch;

// The card that shows one feature: name and summary on the left; busy spinner, status,
// badge and switch, and the accessory button below them, on the right; the adjustment panel
// when the page asked for one; and the "more" button, which opens the feature's detail modal
// (or runs the page's own action). It redraws itself when the language or the hardware
// profile changes; the page calls refresh() after its own values change, or setInputs() to
// change what it passes.
class FeatureRow : public CardSurface {
    Q_OBJECT

public:
    // How far the card's texts stand in from its edges; a page's own lines between cards line
    // up with them.
    static constexpr int kTextInset = 16;

    explicit FeatureRow(FeatureRowInputs inputs, const KitEnvironment& environment, QWidget* parent = nullptr);
    ~FeatureRow() override;

    const FeatureRowInputs& inputs() const { return model_.inputs(); }
    void setInputs(FeatureRowInputs inputs);
    // Reads the page's bindings and shows them.
    void refresh();

    const FeatureRowModel& model() const { return model_; }
    // Whether the row's detail modal is open.
    bool showModal() const { return showModal_; }

    // Parts, for the page's tests.
    KitLabel* titleLabel() const { return title_; }
    KitLabel* summaryLabel() const { return summary_; }
    BusySpinner* busySpinner() const { return spinner_; }
    KitLabel* statusLabel() const { return status_; }
    ToggleSwitch* toggleSwitch() const { return switch_; }
    KitBadge* badge() const { return badge_; }
    DSFeatureActionButton* accessoryButton() const { return accessory_; }
    FeatureRowAdjustmentPanel* adjustmentPanel() const { return panel_; }
    DSMoreButton* moreButton() const { return more_; }
    DetailModal* detailModal() const;

private:
    void rebuildPanel();
    void openDetailModal();

    FeatureRowModel model_;
    const KitEnvironment& environment_;
    bool showModal_ = false;
    QPointer<DetailModal> modal_;

    KitLabel* title_;
    KitLabel* summary_;
    BusySpinner* spinner_;
    KitLabel* status_;
    ToggleSwitch* switch_;
    KitBadge* badge_;
    DSFeatureActionButton* accessory_;
    QWidget* panelSlot_;
    FeatureRowAdjustmentPanel* panel_ = nullptr;
    DSMoreButton* more_;
    base::Subscription languageSubscription_;
    base::Subscription profileSubscription_;
};

}  // namespace quillmar::uikit
