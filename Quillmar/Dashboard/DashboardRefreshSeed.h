#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/sysinfo/HostStatistics.h"

namespace quillmar::dashboard {

// What one refresh starts from: a copy of the view state's readback fields and a few of the
// manager's values, taken on the main queue. It crosses to the collection queue by value and
// refers to nothing.
struct DashboardRefreshSeed {
    // Orders the snapshots: a result never replaces the view state of a later one.
    std::uint64_t sequence = 0;
    // Whether this refresh reads the daemon's event log; without it the result has no events.
    bool readEventLog = true;

    std::optional<platform::HostCPULoadInfo> previousCPULoad;
    std::string hardwareMarketingName = "-";
    std::string hardwareMarketingNameIdentifier;
    bool hardwareMarketingNameFromSystemProfiler = false;
    std::string hardwareModel;
    std::int64_t fanCount = 0;
    bool fanCountUnknown = false;
    bool hasBattery = false;
    bool supportsFan = false;
    double cpuSystemPercent = 0;
    double cpuUserPercent = 0;
    double cpuIdlePercent = 100;
    std::int64_t processCount = 0;
    std::int64_t threadCount = 0;
    bool cpuShareKnown = false;
    bool processCountKnown = false;
    std::string memoryLevel = "unknown";
    std::string memoryUsedGB = "-";
    std::string appMemoryText = "-";
    std::string wiredMemoryText = "-";
    std::string compressedMemoryText = "-";
    std::string cachedFilesText = "-";
    std::string swapUsedText = "-";
    std::string ssdTempText = "-";
    std::string batteryActivityState = "-";
    std::string batteryPowerSource = "-";
    std::optional<std::int64_t> batteryPercent;
    // The readback time of the last refresh whose hardware answered; empty before one.
    std::string hardwareAnsweredAt;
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

    // The manager's values at that moment.
    bool managerFanModeIsManual = false;
    std::string managerCurrentProfile;
    bool managerDarkKeepAliveEnabled = false;
    std::string selectedLanguage = "en";
};

}  // namespace quillmar::dashboard
