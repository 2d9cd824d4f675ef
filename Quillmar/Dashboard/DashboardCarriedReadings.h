#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/sysinfo/HostStatistics.h"

namespace quillmar::dashboard {

// What the view state shows that every refresh starts from and hands back: the seed copies it
// from the view state, the result starts from the seed's, and the page writes the result's back.
// A field the collection cannot read this time keeps what the last refresh knew.
struct DashboardCarriedReadings {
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
    // The previous load sample, which the next local reading takes its shares against.
    std::optional<platform::HostCPULoadInfo> previousCPULoad;

    // The readback time of the last refresh whose hardware answered ("HH:mm:ss"); empty while
    // it never answered.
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
};

}  // namespace quillmar::dashboard
