#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/ControlCore/HeatProtectionAlertPayload.h"
#include "Quillmar/Dashboard/DashboardEvent.h"
#include "Quillmar/Dashboard/DashboardThermalHistory.h"
#include "Quillmar/Dashboard/PressureDetail.h"
#include "Quillmar/UIKit/DynamicColor.h"
#include "platform/sysinfo/HostStatistics.h"

namespace quillmar::dashboard {

// Everything the dashboard draws, as the last readback left it. Some texts are interface keys
// ("dashboard.driver.macos_default", "dashboard.status.draft"), translated where they are
// shown; the page model's text accessors do that.
struct DashboardViewState {
    // The daemon.
    std::string daemonStatus;    // "connected", "checking", "disconnected" or the daemon's own word
    std::string watchdogStatus;  // "alive"/"checking" before the first readback, then "armed" or "unknown"
    std::string currentDriver = "dashboard.driver.macos_default";  // a key or a policy name
    // The last readback found no daemon: what it reported before is no longer known to hold,
    // so the page shows its figures and states as unknown until it answers again.
    bool daemonFiguresStale = false;

    // Processor.
    double cpuSystemPercent = 0;
    double cpuUserPercent = 0;
    double cpuIdlePercent = 100;
    std::int64_t processCount = 0;
    std::int64_t threadCount = 0;
    // Whether a reading has told the shares above and the counts: until one has, they show as
    // unknown, never as an idle machine with no threads.
    bool cpuShareKnown = false;
    bool processCountKnown = false;
    std::string cpuText = "-";  // "47°C"
    double cpuValue = 0;        // °C; 0 when the daemon reports none

    // Fans.
    std::int64_t fan0RPM = 0;
    std::int64_t fan1RPM = 0;
    bool fanSpeedsKnown = false;  // until a reading has told, the speeds show as unknown

    // The daemon answers but the Mac's hardware does not: the hardware's readings show as
    // unknown, and the status line says since when (`hardwareAnsweredAt`, "HH:mm:ss", empty
    // while it never answered).
    bool hardwareAnswering = true;
    std::string hardwareAnsweredAt;

    // Battery and the daemon's power policy.
    std::optional<std::int64_t> batteryPercent;  // absent while no reading has told
    std::int64_t batteryTarget = 80;
    std::int64_t batteryDrop = 5;
    std::string powerState = "unmanaged";
    bool chargeLimitEnabled = false;
    bool chargeProtectorEnabled = false;
    bool safetyDrainEnabled = false;
    bool heatProtectionEnabled = false;
    bool oneTimeFullChargeActive = false;
    bool sleepDisabledByQuillmar = false;
    bool fanPolicyEnabled = false;
    std::string fanPresetName;

    // Memory and storage.
    std::string memoryLevel = "unknown";  // "low", "medium", "high", "critical" or a daemon word
    std::string memoryUsedGB = "-";       // "11 / 16 GB"
    std::string appMemoryText = "-";
    std::string wiredMemoryText = "-";
    std::string compressedMemoryText = "-";
    std::string cachedFilesText = "-";
    std::string swapUsedText = "-";
    std::string ssdTempText = "-";  // "38°C"
    std::string batteryActivityState = "-";
    std::string batteryPowerSource = "-";

    // The machine.
    std::string hardwareModel;                // the model identifier
    std::string hardwareMarketingName = "-";  // "MacBook Pro · M2 Max"; "-" until looked up
    // Which identifier the marketing name was worked out for, and whether the system's own
    // profile named it (then it holds for good) or it is the fallback for that identifier
    // (then a different identifier is looked up again).
    std::string hardwareMarketingNameIdentifier;
    bool hardwareMarketingNameFromSystemProfiler = false;
    std::int64_t fanCount = 0;
    // No hardware profile has named the fans yet: no fans then is not known to mean fanless.
    bool fanCountUnknown = false;
    bool hasBattery = false;
    bool supportsFan = false;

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
    std::optional<platform::HostCPULoadInfo> previousCPULoad;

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
