#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Dashboard/DashboardCarriedReadings.h"
#include "Quillmar/Dashboard/DashboardEvent.h"
#include "Quillmar/Dashboard/DashboardRefreshSeed.h"
#include "Quillmar/UIKit/DynamicColor.h"
#include "platform/core/Clock.h"
#include "shared/DaemonLink/EvidenceEvent.h"
#include "shared/DaemonLink/HardwareAnswer.h"
#include "shared/DaemonLink/PowerPolicyState.h"

namespace quillmar::dashboard {

// What one collection found, built off the main queue and handed back by value.
struct DashboardRefreshResult : DashboardCarriedReadings {
    // Starts as "daemon unreachable": disconnected, no readings, the seed's other values and
    // `lastUpdated` as the collection's local time.
    DashboardRefreshResult(const DashboardRefreshSeed& seed, std::string lastUpdated);

    std::uint64_t sequence = 0;               // the seed's
    platform::Clock::Duration collectedAt{};  // the clock's uptime when the collection began

    std::string daemonStatus = "disconnected";
    std::string watchdogStatus = "unknown";
    std::string currentDriver = "dashboard.driver.macos_default";
    std::string cpuText = "-";
    double cpuValue = 0;
    std::int64_t fan0RPM = 0;
    std::int64_t fan1RPM = 0;
    bool fanSpeedsKnown = false;  // the daemon reported the speeds from the hardware
    // The daemon answered but the Mac's hardware did not ("hardware_reachable" false): its
    // readings are unknown, and `hardwareAnsweredAt` says since when.
    bool hardwareAnswering = true;
    // What the daemon's hardware profile says of the hardware's answers.
    shared::HardwareAnswer hardwareAnswer;
    std::string lastUpdated;
    std::optional<std::string> actionStatus;
    std::optional<uikit::DynamicColor> actionColor;
    std::vector<DashboardEvent> events;
    // The power-policy reply read as every page reads it, for the heat alerts and whether the
    // Mac took the charge policy.
    std::optional<shared::PowerPolicyState> powerReadback;
    // The daemon's newest decision about the fans: whether they follow the curve.
    std::optional<shared::EvidenceEvent> fanDecision;
};

}  // namespace quillmar::dashboard
