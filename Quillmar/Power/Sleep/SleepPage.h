#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Power/Sleep/SleepBatteryChart.h"
#include "Quillmar/Power/Sleep/SleepPageModel.h"
#include "Quillmar/UIKit/FeatureRowInputs.h"
#include "Quillmar/UIKit/KitEnvironment.h"

class QVBoxLayout;

namespace quillmar::uikit {
class ContractPanel;
class FeatureRow;
class KitLabel;
}  // namespace quillmar::uikit

namespace quillmar::power {

class SleepBatteryCutoffSliderCard;

// The "sleep" page: the battery panel (the hourly chart and the shared battery cut-off) and one
// row per sleep feature. It draws the page model and hands it the user's input; the model
// starts its battery reads when the page shows and stops them when it hides.
class SleepPage : public QWidget {
    Q_OBJECT

public:
    struct Environment {
        SleepPageModel::Environment model;
        const uikit::KitEnvironment& kit;
        // The battery panel's chart; the panel shows only the cut-off without one.
        std::function<SleepBatteryChart*()> makeBatteryChart{};
    };

    explicit SleepPage(Environment environment, QWidget* parent = nullptr);
    ~SleepPage() override;

    // The app's page, on the shared state objects.
    static Environment sharedEnvironment(const uikit::KitEnvironment& kit);

    SleepPageModel& model() { return model_; }

    // Parts, for the page's tests.
    uikit::KitLabel* titleLabel() const { return title_; }
    uikit::ContractPanel* batteryPanel() const { return batteryPanel_; }
    SleepBatteryCutoffSliderCard* cutoffCard() const { return cutoffCard_; }
    SleepBatteryChart* batteryChart() const { return chart_; }
    uikit::FeatureRow* row(std::int64_t id) const;
    std::vector<uikit::FeatureRow*> rows() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    uikit::FeatureRowInputs rowInputs(const uikit::FeatureSpec& spec);
    void rebuildRowsIfNeeded();
    void refresh();
    void retranslate();

    SleepPageModel model_;
    const uikit::KitEnvironment& kit_;
    uikit::KitLabel* title_;
    uikit::ContractPanel* batteryPanel_;
    SleepBatteryChart* chart_ = nullptr;
    SleepBatteryCutoffSliderCard* cutoffCard_;
    QVBoxLayout* rowsLayout_;
    std::vector<std::int64_t> rowIDs_;
    std::map<std::int64_t, uikit::FeatureRow*> rows_;
    base::Subscription revision_;
    base::Subscription language_;
};

}  // namespace quillmar::power
