#include "Quillmar/ControlCore/SystemMonitor.h"

#include "platform/simlink/SystemSysctl.h"
#include "platform/sysinfo/ProcHostStatistics.h"

namespace quillmar::controlcore {

SystemMonitor::SystemMonitor(platform::HostStatistics& host, platform::Sysctl& sysctl) : host_(host), sysctl_(sysctl) {}

SystemMonitor& SystemMonitor::shared() {
    static platform::ProcHostStatistics host;
    static platform::SystemSysctl sysctl;
    static SystemMonitor monitor(host, sysctl);
    return monitor;
}

MemoryPressureInfo::Level SystemMonitor::levelFor(std::uint64_t usedBytes, std::uint64_t totalBytes) {
    using Level = MemoryPressureInfo::Level;
    if (totalBytes == 0) return Level::low;
    const double ratio = static_cast<double>(usedBytes) / static_cast<double>(totalBytes);
    if (ratio < 0.70) return Level::low;
    if (ratio < 0.85) return Level::medium;
    if (ratio < 0.95) return Level::high;
    return Level::critical;
}

MemoryPressureInfo SystemMonitor::readMemoryPressure() const {
    MemoryPressureInfo info;
    const auto stats = host_.vmStatistics64();
    if (!stats) return info;

    const std::uint64_t page = host_.pageSize();
    info.appMemoryBytes = stats->activeCount * page;
    info.wiredBytes = stats->wireCount * page;
    info.compressedBytes = stats->compressorPageCount * page;
    info.cachedFilesBytes = (stats->inactiveCount + stats->speculativeCount) * page;
    info.usedBytes = (stats->activeCount + stats->wireCount + stats->compressorPageCount) * page;
    info.totalBytes = info.usedBytes + (stats->inactiveCount + stats->speculativeCount + stats->freeCount) * page;
    info.level = levelFor(info.usedBytes, info.totalBytes);
    if (auto swap = sysctl_.swapUsage()) info.swapUsedBytes = swap->used;
    return info;
}

}  // namespace quillmar::controlcore
