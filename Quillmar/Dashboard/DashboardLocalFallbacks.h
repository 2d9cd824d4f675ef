#pragma once

#include <cstdint>

#include "Quillmar/ControlCore/SystemMonitor.h"
#include "Quillmar/Dashboard/DashboardRefreshResult.h"
#include "platform/power/PowerSources.h"
#include "platform/sysinfo/HostStatistics.h"
#include "platform/sysinfo/ProcessTable.h"

namespace quillmar::dashboard {

// Fills the figures the daemon left empty from this machine itself: processor load, process
// and thread counts, memory, and what the battery is doing. Runs on the refresh's collection
// queue and changes only the result it is given.
class DashboardLocalFallbacks {
public:
    struct Sources {
        platform::HostStatistics& host;
        platform::ProcessTable& processes;
        const controlcore::SystemMonitor& memory;
        platform::PowerSources& power;
    };

    struct ProcessThreadCounts {
        std::int64_t processes = 0;
        std::int64_t threads = 0;
    };

    explicit DashboardLocalFallbacks(Sources sources) : sources_(sources) {}

    // In this order: the processor figures when the counts are 0 or the load reads as idle,
    // memory when any memory figure is missing, battery activity when either of its texts is.
    void applyLocalActivityFallback(DashboardRefreshResult& result) const;

    // Load percentages over the interval since the previous local sample (the first sample
    // only sets the baseline); the counts every time.
    void refreshLocalCPULoad(DashboardRefreshResult& result) const;
    // Every memory figure, from the host's own statistics; nothing when they cannot be read.
    void refreshLocalMemoryDetails(DashboardRefreshResult& result) const;
    // Power source and activity of the first power source; both "unknown" without one.
    void refreshLocalBatteryActivity(DashboardRefreshResult& result) const;

    // Every process of the machine's process list, and the threads of those still running.
    ProcessThreadCounts localProcessThreadCounts() const;

private:
    Sources sources_;
};

}  // namespace quillmar::dashboard
