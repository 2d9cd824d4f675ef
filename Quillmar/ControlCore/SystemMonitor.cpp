/*
 * Turns the host's page counts into byte figures, then grades the used share of the counted memory
 * into a pressure level.
 */
#include "Quillmar/ControlCore/SystemMonitor.h"

#include "platform/sysinfo/ProcHostStatistics.h"
#include "shared/Sensors/MemoryPressureLevel.h"

namespace quillmar::controlcore {

SystemMonitor::SystemMonitor(platform::HostStatistics& host, platform::Sysctl& sysctl) : host_(host), sysctl_(sysctl) {}

MemoryPressureInfo::Level SystemMonitor::levelFor(std::uint64_t usedBytes, std::uint64_t totalBytes) {
    // Avoids dividing zero by zero, which would hand the grading a NaN.
    if (totalBytes == 0) return MemoryPressureInfo::Level::low;
    return shared::memoryPressureLevelForRatio(static_cast<double>(usedBytes) / static_cast<double>(totalBytes));
}

MemoryPressureInfo SystemMonitor::readMemoryPressure() const {
    MemoryPressureInfo info;
    const auto stats = host_.vmStatistics64();
    // Without statistics the caller gets the default-constructed info, and swap is not read
    // either.
    if (!stats) return info;

    const std::uint64_t page = host_.pageSize();
    info.appMemoryBytes = stats->activeCount * page;
    info.wiredBytes = stats->wireCount * page;
    info.compressedBytes = stats->compressorPageCount * page;
    info.cachedFilesBytes = (stats->inactiveCount + stats->speculativeCount) * page;
    info.usedBytes = (stats->activeCount + stats->wireCount + stats->compressorPageCount) * page;
    // The total is the sum of the counted pages, not the installed memory: 6 used, 1 inactive and
    // 1 free page give 6/8, or 0.75.
    info.totalBytes = info.usedBytes + (stats->inactiveCount + stats->speculativeCount + stats->freeCount) * page;
    info.level = levelFor(info.usedBytes, info.totalBytes);
    if (auto swap = sysctl_.swapUsage()) info.swapUsedBytes = swap->used;
    return info;
}

}  // namespace quillmar::controlcore
