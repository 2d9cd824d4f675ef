#pragma once

#include <cstdint>

#include "Quillmar/ControlCore/MemoryPressureInfo.h"
#include "platform/sysinfo/HostStatistics.h"
#include "platform/sysinfo/Sysctl.h"

namespace quillmar::controlcore {

// The app's own reading of the host's memory, for the dashboard. Keeps no state; any thread.
class SystemMonitor {
public:
    SystemMonitor(platform::HostStatistics& host, platform::Sysctl& sysctl);

    MemoryPressureInfo readMemoryPressure() const;

    // low below 70 % used, medium below 85 %, high below 95 %, critical from there; low when
    // nothing is counted.
    static MemoryPressureInfo::Level levelFor(std::uint64_t usedBytes, std::uint64_t totalBytes);

private:
    platform::HostStatistics& host_;
    platform::Sysctl& sysctl_;
};

}  // namespace quillmar::controlcore
