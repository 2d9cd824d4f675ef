#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/ControlCore/HeatProtectionAlertPayload.h"
#include "Quillmar/Dashboard/DashboardCarriedReadings.h"
#include "Quillmar/Dashboard/DashboardEvent.h"
#include "Quillmar/Dashboard/DashboardThermalHistory.h"
#include "Quillmar/Dashboard/PressureDetail.h"
#include "Quillmar/UIKit/DynamicColor.h"
#include "platform/core/Clock.h"

namespace quillmar::dashboard {

// Everything the dashboard draws, as the last readback left it. Some texts are interface keys
// ("dashboard.driver.macos_default", "dashboard.status.draft"), translated where they are
// shown; the page model's text accessors do that.
struct DashboardViewState : DashboardCarriedReadings {
    // The daemon.
    std::string daemonStatus;    // "connected", "checking", "disconnected" or the daemon's own word
    std::string watchdogStatus;  // "alive"/"checking" before the first readback, then "armed" or "unknown"
    std::string currentDriver = "dashboard.driver.macos_default";  // a key or a policy name
    // The last readback found no daemon: what it reported before is no longer known to hold,
    // so the page shows its figures and states as unknown until it answers again.
    bool daemonFiguresStale = false;

    // Processor temperature.
    std::string cpuText = "-";  // "47°C"
    double cpuValue = 0;        // °C; 0 when the daemon reports none

    // Fans.
    std::int64_t fan0RPM = 0;
    std::int64_t fan1RPM = 0;
    bool fanSpeedsKnown = false;  // until a reading has told, the speeds show as unknown

    // The daemon answers but the Mac's hardware does not: the hardware's readings show as
    // unknown, and the status line says since when (`hardwareAnsweredAt`).
    bool hardwareAnswering = true;

    // The status line and the readback time.
    std::string lastUpdated = "dashboard.waiting.kind";   // "HH:mm:ss" once read back
    std::string actionStatus = "dashboard.status.draft";  // a key or a translated sentence
    uikit::DynamicColor actionColor;

    // The thermal chart's samples, oldest first, as the module's history holds them (empty
    // before the first reading: zeros drew a false climb from 20 °C and 0 rpm), and the chart's
    // "now": the time of the newest refresh, answered or not, so that a daemon that stops
    // answering leaves a stretch without line.
    std::vector<ThermalSample> thermalSamples;
    platform::Clock::Duration chartNow{};

    // Sheets and alerts the page presents.
    std::optional<PressureDetail> pressureDetail;
    bool showSensorTemperatureSheet = false;
    // The process monitor was asked for and this desktop has none installed.
    bool activityMonitorMissing = false;
    std::optional<controlcore::HeatProtectionAlertPayload> heatProtectionAlert;

    // The ticker, newest first, at most eight rows.
    std::vector<DashboardEvent> timeline;

    // A charge policy of the app's is on: whether the Mac took it is the battery state's verdict.
    bool chargePolicyOn() const { return chargeLimitEnabled || chargeProtectorEnabled || oneTimeFullChargeActive; }
};

}  // namespace quillmar::dashboard
