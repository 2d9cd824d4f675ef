#pragma once

#include "Quillmar/FanCurve/FanSheet.h"

#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/FanCurve/SmartAppPresetSheetModel.h"

class QComboBox;
class QPushButton;

namespace quillmar::uikit {
class ContractActionButton;
class ContractStatusLine;
class ToggleSwitch;
struct KitEnvironment;
}  // namespace quillmar::uikit

namespace quillmar::fanpage {

class FanPageModel;

// The per-app fan presets sheet: three application rules with their launch and exit presets
// (only the first can be changed; the others show fixed presets and cannot be opened), the
// pre-emptive cooling switch, the Add and Save actions and the status line of the last one.
// Escape or the close button closes it; nothing of it is kept.
class SmartAppPresetSheet : public FanSheet {
    Q_OBJECT

public:
    SmartAppPresetSheet(FanPageModel& page, const uikit::KitEnvironment& kit, QWidget* parent = nullptr);
    ~SmartAppPresetSheet() override;

    const SmartAppPresetSheetModel& model() const { return model_; }
    QComboBox* launchPicker(int rule) const { return launchPickers_.at(rule); }
    QComboBox* exitPicker(int rule) const { return exitPickers_.at(rule); }
    uikit::ToggleSwitch* preemptiveSwitch() const { return preemptive_; }
    uikit::ContractActionButton* addAppButton() const { return addApp_; }
    uikit::ContractActionButton* saveRuleButton() const { return saveRule_; }
    uikit::ContractStatusLine* statusLine() const { return status_; }
    QPushButton* closeButton() const { return close_; }

private:
    QWidget* ruleRow(const SmartAppPresetSheetModel::Rule& rule);
    void refresh();

    const uikit::KitEnvironment& kit_;
    SmartAppPresetSheetModel model_;
    std::vector<QComboBox*> launchPickers_;
    std::vector<QComboBox*> exitPickers_;
    uikit::ToggleSwitch* preemptive_ = nullptr;
    uikit::ContractActionButton* addApp_ = nullptr;
    uikit::ContractActionButton* saveRule_ = nullptr;
    uikit::ContractStatusLine* status_ = nullptr;
    QPushButton* close_ = nullptr;
    base::Subscription observing_;
};

}  // namespace quillmar::fanpage
