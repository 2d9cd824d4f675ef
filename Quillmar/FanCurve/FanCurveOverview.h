#pragma once

#include "Quillmar/UIKit/CardSurface.h"

class QGraphicsOpacityEffect;

namespace quillmar::uikit {
class ContractStatusLine;
class KitLabel;
struct KitEnvironment;
}  // namespace quillmar::uikit

namespace quillmar::fanpage {

class FanCurveChart;
class FanPageModel;
class FanPresetBarView;

// The curve card at the top of the fan page: title and description, the chart with its
// handles, the preset bar (dimmed in the macOS default mode) and, under it, the status line of
// the page's last action, so that a refused or failed apply is never silent.
class FanCurveOverview : public uikit::CardSurface {
    Q_OBJECT

public:
    FanCurveOverview(FanPageModel& model, const uikit::KitEnvironment& kit, QWidget* parent = nullptr);

    // Reads the page's state again.
    void refresh();

    uikit::KitLabel* titleLabel() const { return title_; }
    uikit::KitLabel* descriptionLabel() const { return description_; }
    FanCurveChart* chart() const { return chart_; }
    FanPresetBarView* presetBar() const { return presetBar_; }
    uikit::ContractStatusLine* statusLine() const { return status_; }

private:
    FanPageModel& model_;
    uikit::KitLabel* title_;
    uikit::KitLabel* description_;
    FanCurveChart* chart_;
    FanPresetBarView* presetBar_;
    QGraphicsOpacityEffect* presetBarOpacity_;
    uikit::ContractStatusLine* status_;
};

}  // namespace quillmar::fanpage
