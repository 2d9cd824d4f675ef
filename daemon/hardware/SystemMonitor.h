#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "daemon/hardware/BatteryActivitySnapshot.h"
#include "daemon/hardware/CPULoadSnapshot.h"
#include "daemon/hardware/MachineSensors.h"
#include "daemon/hardware/MemoryPressureSnapshot.h"
#include "daemon/hardware/SSDHealthSnapshot.h"
#include "platform/power/PowerSources.h"
#include "platform/sysinfo/HostStatistics.h"
#include "platform/sysinfo/ProcessTable.h"
#include "platform/sysinfo/Sysctl.h"

namespace quillmar::hardware {

// Read-only pictures of the machine: processor load, memory pressure, SSD temperature and
// battery activity. None of them fails: an unavailable source gives fallback values.
class SystemMonitor {
public:
    struct Sources {
        platform::HostStatistics& host;
        platform::ProcessTable& processes;
        platform::Sysctl& sysctl;
        platform::PowerSources& power;
        MachineSensors& sensors;
    };

    explicit SystemMonitor(Sources sources);

    // The load since the previous call by any caller; the first call reports an idle machine.
    CPULoadSnapshot readCPULoad();
    MemoryPressureSnapshot readMemoryPressure();
    SSDHealthSnapshot readSSDHealth();
    BatteryActivitySnapshot readBatteryActivity();

    // The reply of "get_system_snapshot": "status" "ok" and the four pictures.
    nlohmann::json snapshotResponse();
    static nlohmann::json snapshotDictionary(const CPULoadSnapshot& cpu, const MemoryPressureSnapshot& memory,
                                             const SSDHealthSnapshot& ssd, const BatteryActivitySnapshot& battery);

private:
    struct Percentages {
        double system = 0;
        double user = 0;
        double idle = 100;
    };
    Percentages readCPULoadPercentages();
    std::pair<int, int> readProcessAndThreadCounts();

    Sources sources_;
    std::mutex cpuLock_;
    std::optional<platform::HostCPULoadInfo> previousCPU_;
};

}  // namespace quillmar::hardware
