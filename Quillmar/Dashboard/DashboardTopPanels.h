#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Dashboard/ActivityPressureCardContent.h"
#include "Quillmar/Dashboard/DashboardManagerValues.h"
#include "Quillmar/Dashboard/DashboardMiniMetricContent.h"
#include "Quillmar/Dashboard/DashboardStatusSummaries.h"
#include "Quillmar/Dashboard/DashboardValueFormats.h"
#include "Quillmar/Dashboard/DashboardViewState.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::dashboard {

// The header of one of the top row's panels: texts as keys, translated where drawn.
struct DashboardPanelHeader {
    std::string_view titleKey;
    std::string_view subtitleKey;
    std::string_view systemImage;
    std::string_view buttonKey;
    std::string_view buttonHelpKey;  // empty: no tooltip
};

// The dashboard's top row: the thermal telemetry panel (chart and figures) and the system
// status panel (CPU, memory and storage pressure cards). Pure; refers to the view state, so
// it is made, asked and dropped.
class DashboardTopPanels {
public:
    static constexpr DashboardPanelHeader kTelemetryHeader{"dashboard.thermal_graph.title",
                                                           "dashboard.thermal_graph.subtitle", "thermometer.medium",
                                                           "dashboard.all_sensors", ""};
    static constexpr DashboardPanelHeader kPressureHeader{
        "dashboard.system_status.title", "dashboard.system_status.subtitle", "waveform.path.ecg",
        "dashboard.activity_monitor", "dashboard.activity_monitor.help"};

    DashboardTopPanels(const DashboardViewState& state, DashboardManagerValues manager,
                       const l10n::Localizer& localizer);

    // Red from 90 °C, orange from 75 °C, else green: the CPU figure and the chart's CPU line.
    uikit::DynamicColor cpuColor() const { return cpuColor(state_.cpuValue); }
    static uikit::DynamicColor cpuColor(double celsius);
    // Model and CPU, then "fanless", one fan or two fans.
    std::vector<DashboardMiniMetricContent> telemetryMetrics() const;
    // CPU, memory and storage, in that order.
    std::array<ActivityPressureCardContent, 3> pressureCards() const;

    // The colour of a figure by two inclusive thresholds: red from `red`, orange from
    // `orange`, else the primary text colour.
    static uikit::DynamicColor byThresholds(double value, double red, double orange);
    // 12.5 → "12.5%".
    static std::string percentText(double value);

    // What a figure of the daemon's reads while the daemon does not answer.
    static constexpr const char* kUnknownFigure = "-";

private:
    std::string known(std::string text) const;
    // A share or a count as read, else unknown.
    std::string shareText(double value) const;
    std::string countText(std::int64_t value) const;
    std::string tr(std::string_view key) const { return localizer_.tr(key, manager_.selectedLanguage); }
    std::string levelText(const std::string& level) const;
    ActivityPressureCardContent cpuCard() const;
    ActivityPressureCardContent memoryCard() const;
    ActivityPressureCardContent storageCard() const;

    const DashboardViewState& state_;
    DashboardManagerValues manager_;
    const l10n::Localizer& localizer_;
    DashboardValueFormats formats_;
    DashboardStatusSummaries summaries_;
};

}  // namespace quillmar::dashboard
