#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/FanCurve/CalibrationSheet.h"
#include "Quillmar/FanCurve/FanPageModel.h"
#include "Quillmar/FanCurve/SmartAppPresetSheet.h"

class QGridLayout;
class QScrollArea;
class QVBoxLayout;

namespace quillmar::uikit {
class FeatureRow;
class KitLabel;
class LookButton;
struct KitEnvironment;
}  // namespace quillmar::uikit

namespace quillmar::fanpage {

class FanChoiceCard;
class FanCurveOverview;

// The fan page: one scrolling column with the curve card, the two operating-mode cards and
// the fan tools, each tool row with its explanation. Where safe fan control is not offered the
// page is dimmed (once the hardware profile says so) and takes no input. The per-app presets
// and calibration sheets open from links under the tools' rows. Each time the page is shown it takes the
// manager's mode and curve again.
class FanCurvePage : public QWidget {
    Q_OBJECT

public:
    FanCurvePage(FanPageModel::Environment environment, const uikit::KitEnvironment& kit, QWidget* parent = nullptr);
    ~FanCurvePage() override;

    FanPageModel& model() { return *model_; }

    // Parts, for the page's tests.
    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* content() const { return content_; }
    FanCurveOverview* overview() const { return overview_; }
    const std::vector<FanChoiceCard*>& modeCards() const { return modeCards_; }
    const std::vector<uikit::FeatureRow*>& toolRows() const { return toolRows_; }
    uikit::LookButton* smartAppButton() const { return smartAppButton_; }
    uikit::LookButton* calibrationButton() const { return calibrationButton_; }
    SmartAppPresetSheet* smartAppSheet() const { return smartAppSheet_; }
    CalibrationSheet* calibrationSheet() const { return calibrationSheet_; }
    // The opacity the page is drawn at: 0.48 while fan control is not offered.
    double pageOpacity() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* selectionGrid(const std::vector<std::int64_t>& ids);
    QWidget* featureGroup(const std::vector<std::int64_t>& ids);
    std::vector<uikit::FeatureSpec> recordsWithIDs(const std::vector<std::int64_t>& ids) const;
    // A section of the page: its widget, and the column that starts with the section's header
    // (handed back in `header`).
    struct Section {
        QWidget* widget;
        QVBoxLayout* column;
    };
    Section headedSection(uikit::KitLabel*& header);
    void refresh();
    void presentSheets();

    const uikit::KitEnvironment& kit_;
    std::unique_ptr<FanPageModel> model_;
    QScrollArea* scroll_;
    QWidget* dimming_;  // over the page while fan control is not offered
    double opacity_ = 1.0;
    QWidget* content_;
    FanCurveOverview* overview_ = nullptr;
    uikit::KitLabel* modeHeader_ = nullptr;
    uikit::KitLabel* toolsHeader_ = nullptr;
    std::vector<FanChoiceCard*> modeCards_;
    std::vector<uikit::FeatureRow*> toolRows_;
    uikit::LookButton* smartAppButton_ = nullptr;
    uikit::LookButton* calibrationButton_ = nullptr;
    QPointer<SmartAppPresetSheet> smartAppSheet_;
    QPointer<CalibrationSheet> calibrationSheet_;
    base::Subscription observing_;
};

}  // namespace quillmar::fanpage
