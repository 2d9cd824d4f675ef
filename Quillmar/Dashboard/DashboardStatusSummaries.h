#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quillmar/Dashboard/DashboardManagerValues.h"
#include "Quillmar/Dashboard/DashboardStatusMetric.h"
#include "Quillmar/Dashboard/DashboardViewState.h"
#include "Quillmar/L10n/Localizer.h"

namespace quillmar::dashboard {

// The words on the dashboard's three status cards (fan, battery or power, sleep) and its
// telemetry row that depend on live state, in the manager's language. Each is a decision
// list: the first row that holds gives the text. Pure; refers to the view state, so it is made,
// asked and dropped.
class DashboardStatusSummaries {
public:
    DashboardStatusSummaries(const DashboardViewState& state, DashboardManagerValues manager,
                             const l10n::Localizer& localizer)
        : state_(state), manager_(std::move(manager)), localizer_(localizer) {}

    // The fans the page reckons with: the fan count, never negative.
    std::int64_t dashboardFanSlots() const;
    // The marketing name, else the friendly name of the model identifier.
    std::string dashboardModelLabel() const;

    std::string fanPolicyDisplayName() const;  // fan card primary value
    std::string fanModeSummary() const;        // fan card subtitle
    std::string fanControlSummary() const;
    std::string fanSlotSummary() const;
    std::string fanSpeedRangeSummary() const;
    std::vector<DashboardStatusMetric> fanStatusMetrics() const;  // control, setup, speed

    std::string batteryModeSummary() const;  // battery card subtitle
    std::string readablePowerState() const;
    std::vector<DashboardStatusMetric> batteryStatusMetrics() const;  // three rows, desktop rows without a battery

    std::string sleepModeSummary() const;  // sleep card subtitle
    std::string sleepPrimaryValue() const;
    std::vector<DashboardStatusMetric> sleepStatusMetrics() const;  // system, display, clamshell

    // What a value of the daemon's reads while the daemon does not answer.
    static constexpr std::string_view kUnknownValue = "-";

private:
    std::string tr(std::string_view key) const { return localizer_.tr(key, manager_.selectedLanguage); }
    // "Unknown while quillmar-node is not answering", in the manager's language.
    std::string unknownState() const;
    // The metrics with every value unknown while the daemon's figures are stale.
    std::vector<DashboardStatusMetric> unknownValues(std::vector<DashboardStatusMetric> metrics) const;
    bool sleepPrevented() const { return state_.sleepDisabledByQuillmar || manager_.darkKeepAliveEnabled; }

    const DashboardViewState& state_;
    DashboardManagerValues manager_;
    const l10n::Localizer& localizer_;
};

}  // namespace quillmar::dashboard
