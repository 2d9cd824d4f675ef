#pragma once

#include <QWidget>
#include <vector>

#include "Quillmar/UIKit/FeatureRowAdjustmentModel.h"

class QCheckBox;

namespace quillmar::uikit {

class CountStepper;
class KitLabel;
class KitSlider;
class LookButton;

// The fine adjustments under a feature row: key checkboxes, distance, balance, pointer and
// scroll speeds and a count with its apply button, each section only when the page gave its
// inputs. It draws the model's state and hands every user change to the model, then reads
// the page's values back.
class FeatureRowAdjustmentPanel : public QWidget {
    Q_OBJECT

public:
    explicit FeatureRowAdjustmentPanel(FeatureRowModel& row, QWidget* parent = nullptr);

    // Builds the sections anew for the row's current inputs.
    void rebuild();
    // Shows the current values, texts and enablement (reading back never reports an edit).
    void refresh();

    const FeatureRowAdjustmentModel& model() const { return model_; }
    // Parts, for the page's tests; null when the section is not shown.
    const std::vector<QCheckBox*>& keyCheckBoxes() const { return keyBoxes_; }
    QWidget* keysSection() const { return keysSection_; }
    QWidget* distanceSection() const { return distanceSection_; }
    KitSlider* distanceSlider() const { return distanceSlider_; }
    LookButton* distanceResetButton() const { return distanceReset_; }
    KitLabel* distanceValueLabel() const { return distanceValue_; }
    QWidget* balanceSection() const { return balanceSection_; }
    KitSlider* balanceSlider() const { return balanceSlider_; }
    LookButton* balanceResetButton() const { return balanceReset_; }
    QWidget* speedsSection() const { return speedsSection_; }
    KitSlider* pointerSpeedSlider() const { return pointerSlider_; }
    KitSlider* scrollSpeedSlider() const { return scrollSlider_; }
    KitLabel* pointerSpeedValueLabel() const { return pointerValue_; }
    KitLabel* scrollSpeedValueLabel() const { return scrollValue_; }
    QWidget* countSection() const { return countSection_; }
    CountStepper* countStepper() const { return countStepper_; }
    LookButton* countApplyButton() const { return countApply_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildKeys(QLayout* into);
    void buildDistance(QLayout* into);
    void buildBalance(QLayout* into);
    void buildSpeeds(QLayout* into);
    void buildCount(QLayout* into);
    void clear();

    FeatureRowAdjustmentModel model_;
    std::vector<QCheckBox*> keyBoxes_;
    KitLabel* keysTitle_ = nullptr;
    QWidget* keysSection_ = nullptr;
    QWidget* distanceSection_ = nullptr;
    KitLabel* distanceLabel_ = nullptr;
    KitSlider* distanceSlider_ = nullptr;
    LookButton* distanceReset_ = nullptr;
    KitLabel* distanceValue_ = nullptr;
    QWidget* balanceSection_ = nullptr;
    KitLabel* balanceLeft_ = nullptr;
    KitLabel* balanceRight_ = nullptr;
    KitSlider* balanceSlider_ = nullptr;
    LookButton* balanceReset_ = nullptr;
    QWidget* speedsSection_ = nullptr;
    KitLabel* pointerLabel_ = nullptr;
    KitLabel* scrollLabel_ = nullptr;
    KitSlider* pointerSlider_ = nullptr;
    KitSlider* scrollSlider_ = nullptr;
    KitLabel* pointerValue_ = nullptr;
    KitLabel* scrollValue_ = nullptr;
    QWidget* countSection_ = nullptr;
    KitLabel* countTitle_ = nullptr;
    CountStepper* countStepper_ = nullptr;
    LookButton* countApply_ = nullptr;
};

}  // namespace quillmar::uikit
