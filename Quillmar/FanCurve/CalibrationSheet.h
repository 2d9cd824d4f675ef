#pragma once

#include "Quillmar/FanCurve/FanSheet.h"

class QPushButton;

namespace quillmar::uikit {
class ContractActionButton;
class ContractBadge;
struct KitEnvironment;
}  // namespace quillmar::uikit

namespace quillmar::fanpage {

class CalibrationPreviewChart;

// The fan calibration sheet, a preview: what a calibration run would measure and yield, an
// illustrative chart, and the start and apply buttons, both unavailable until a run exists.
// It measures, sends and keeps nothing.
class CalibrationSheet : public FanSheet {
    Q_OBJECT

public:
    explicit CalibrationSheet(const uikit::KitEnvironment& kit, QWidget* parent = nullptr);

    uikit::ContractActionButton* startButton() const { return start_; }
    uikit::ContractActionButton* applyButton() const { return apply_; }
    uikit::ContractBadge* resultBadge() const { return badge_; }
    CalibrationPreviewChart* chart() const { return chart_; }
    QPushButton* closeButton() const { return close_; }

private:
    uikit::ContractActionButton* start_;
    uikit::ContractActionButton* apply_;
    uikit::ContractBadge* badge_;
    CalibrationPreviewChart* chart_;
    QPushButton* close_;
};

}  // namespace quillmar::fanpage
