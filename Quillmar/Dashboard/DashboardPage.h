#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <array>
#include <memory>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Dashboard/DashboardEnvironment.h"
#include "Quillmar/Dashboard/DashboardPageModel.h"
#include "Quillmar/Dashboard/PressureDetailModal.h"
#include "Quillmar/Dashboard/SensorTemperatureModal.h"
#include "Quillmar/UIKit/KitEnvironment.h"

class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace quillmar::uikit {
class ContractActionButton;
class ContractBadge;
class ContractPanel;
class ContractStatusLine;
}  // namespace quillmar::uikit

namespace quillmar::dashboard {

class ActivityPressureCard;
class CompactRuntimePill;
class DashboardMiniMetric;
class DashboardPanelFrame;
class DashboardStatusCard;
class EventTickerRow;
class MiniTelemetryChart;

// The home page: the telemetry and system status panels, the fan, battery and sleep cards,
// the event ticker and the runtime panel, in a vertical scroll. It draws what its model
// holds and forwards the user's actions to it; the model refreshes from the daemon every two
// seconds while the page is on screen. The pressure and sensor sheets and the heat alert
// come and go with the model's state.
class DashboardPage : public QWidget {
    Q_OBJECT

public:
    DashboardPage(const DashboardEnvironment& environment, const uikit::KitEnvironment& kit,
                  DashboardPageModel::Navigate onNavigate, QWidget* parent = nullptr);
    ~DashboardPage() override;

    DashboardPageModel& model() { return *model_; }

    // Parts, for the page's tests.
    MiniTelemetryChart* chart() const { return chart_; }
    const std::vector<DashboardMiniMetric*>& telemetryMetrics() const { return metrics_; }
    DashboardPanelFrame* telemetryPanel() const { return telemetryPanel_; }
    DashboardPanelFrame* pressurePanel() const { return pressurePanel_; }
    const std::array<ActivityPressureCard*, 3>& pressureCards() const { return pressureCards_; }
    const std::array<DashboardStatusCard*, 3>& statusCards() const { return statusCards_; }
    uikit::ContractPanel* tickerPanel() const { return tickerPanel_; }
    const std::vector<EventTickerRow*>& tickerRows() const { return tickerRows_; }
    uikit::ContractPanel* runtimePanel() const { return runtimePanel_; }
    const std::array<CompactRuntimePill*, 4>& runtimePills() const { return pills_; }
    uikit::ContractBadge* lastUpdatedBadge() const { return lastUpdated_; }
    uikit::ContractActionButton* refreshButton() const { return refresh_; }
    uikit::ContractActionButton* resetButton() const { return reset_; }
    uikit::ContractStatusLine* statusLine() const { return statusLine_; }
    QScrollArea* scrollArea() const { return scroll_; }
    PressureDetailModal* pressureSheet() const { return pressureSheet_; }
    SensorTemperatureModal* sensorSheet() const { return sensorSheet_; }
    QMessageBox* heatAlert() const { return heatAlert_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildTelemetryPanel();
    QWidget* buildPressurePanel();
    QWidget* buildStatusCards();
    QWidget* buildTickerPanel();
    QWidget* buildRuntimePanel();

    // `parts`: what changed, as the model's Part flags.
    void refresh(unsigned parts);
    void refreshChart();
    void refreshLastUpdated();
    void refreshTopRow();
    void refreshCards();
    void refreshTicker();
    void refreshRuntime();
    void syncPressureSheet();
    void syncSensorSheet();
    void syncHeatAlert();
    SensorTemperatureModal::Inputs sensorInputs() const;

    const uikit::KitEnvironment& kit_;
    std::unique_ptr<DashboardPageModel> model_;

    QScrollArea* scroll_ = nullptr;
    DashboardPanelFrame* telemetryPanel_ = nullptr;
    MiniTelemetryChart* chart_ = nullptr;
    QHBoxLayout* metricsRow_ = nullptr;
    std::vector<DashboardMiniMetric*> metrics_;
    DashboardPanelFrame* pressurePanel_ = nullptr;
    std::array<ActivityPressureCard*, 3> pressureCards_{};
    std::array<DashboardStatusCard*, 3> statusCards_{};
    uikit::ContractPanel* tickerPanel_ = nullptr;
    QVBoxLayout* tickerList_ = nullptr;
    std::vector<EventTickerRow*> tickerRows_;
    uikit::ContractPanel* runtimePanel_ = nullptr;
    std::array<CompactRuntimePill*, 4> pills_{};
    uikit::ContractBadge* lastUpdated_ = nullptr;
    uikit::ContractActionButton* refresh_ = nullptr;
    uikit::ContractActionButton* reset_ = nullptr;
    uikit::ContractStatusLine* statusLine_ = nullptr;

    // What the panels show now, so that a refresh sets only what changed.
    struct Shown {
        std::string tickerStatus;
        std::pair<std::string, uikit::DynamicColor> daemon;
        std::string lastUpdated;
        std::string refreshTitle;
        std::pair<std::string, uikit::DynamicColor> statusLine;
        std::pair<std::string, bool> reset{std::string(), true};
    } shown_;

    QPointer<PressureDetailModal> pressureSheet_;
    QPointer<SensorTemperatureModal> sensorSheet_;
    QPointer<QMessageBox> heatAlert_;

    base::Subscription changes_;
    base::Subscription sensors_;
};

}  // namespace quillmar::dashboard
