#pragma once

#include <cstdint>
#include <string>

#include "Quillmar/Dashboard/DashboardCarriedReadings.h"

namespace quillmar::dashboard {

// What one refresh starts from: a copy of the view state's readback fields and a few of the
// manager's values, taken on the main queue. It crosses to the collection queue by value and
// refers to nothing.
struct DashboardRefreshSeed : DashboardCarriedReadings {
    // Orders the snapshots: a result never replaces the view state of a later one.
    std::uint64_t sequence = 0;
    // Whether this refresh reads the daemon's event log; without it the result has no events.
    bool readEventLog = true;

    // The manager's values at that moment.
    bool managerFanModeIsManual = false;
    std::string managerCurrentProfile;
    bool managerDarkKeepAliveEnabled = false;
    std::string selectedLanguage = "en";
};

}  // namespace quillmar::dashboard
