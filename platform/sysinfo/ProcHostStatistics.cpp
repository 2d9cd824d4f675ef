/*
 * Turns the text of the kernel's "stat" and "meminfo" files into CPU tick totals and memory page
 * counts. Each call reads its file afresh and keeps nothing for the next, and the ticks are
 * running totals, so a load percentage takes the difference of two readings. When the file or its
 * key figures are missing the answer is absent, not zero.
 */
#include "platform/sysinfo/ProcHostStatistics.h"

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/core/AtomicFile.h"
#include "platform/sysinfo/ProcMemInfo.h"

namespace quillmar::platform {

ProcHostStatistics::ProcHostStatistics(std::filesystem::path procRoot, std::uint64_t pageSize)
    : procRoot_(std::move(procRoot)),
      pageSize_(pageSize ? pageSize : static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))) {}

std::optional<HostCPULoadInfo> ProcHostStatistics::cpuLoadInfo() {
    auto file = readFileLimited(procRoot_ / "stat", 4 * 1024 * 1024);
    if (!file.ok()) return std::nullopt;
    std::istringstream lines(*file.data);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string label;
        fields >> label;
        // The summary over all processors is labelled exactly "cpu"; the lines of single
        // processors ("cpu0", "cpu1") fail this test.
        if (label != "cpu") continue;
        // user nice system idle iowait irq softirq steal
        std::vector<unsigned long long> ticks;
        unsigned long long value = 0;
        while (ticks.size() < 8 && fields >> value) ticks.push_back(value);
        // The first four figures are required and the rest count as 0: "cpu 10 0 5 80" gives
        // system 5 and idle 80.
        if (ticks.size() < 4) return std::nullopt;
        ticks.resize(8, 0);
        HostCPULoadInfo info;
        info.user = static_cast<std::uint32_t>(ticks[0]);
        info.nice = static_cast<std::uint32_t>(ticks[1]);
        // Interrupt and stolen time are time the processor was not free for user work.
        info.system = static_cast<std::uint32_t>(ticks[2] + ticks[5] + ticks[6] + ticks[7]);
        // Waiting for I/O is idle time: nothing was ready to run.
        info.idle = static_cast<std::uint32_t>(ticks[3] + ticks[4]);
        return info;
    }
    return std::nullopt;
}

std::optional<VMStatistics64> ProcHostStatistics::vmStatistics64() {
    auto fields = ProcMemInfo::read(procRoot_);
    if (!fields || !fields->count("MemTotal") || !fields->count("MemFree") || pageSize_ == 0) return std::nullopt;
    auto pages = [&](std::uint64_t bytes) { return bytes / pageSize_; };
    auto get = [&](std::string_view name) { return ProcMemInfo::field(*fields, name); };
    VMStatistics64 stats;
    stats.freeCount = pages(get("MemFree"));
    stats.activeCount = pages(get("AnonPages"));
    // Added up in bytes and divided once, so the remainder is dropped once, not three times.
    stats.wireCount = pages(get("SUnreclaim") + get("KernelStack") + get("PageTables"));
    stats.compressorPageCount = pages(get("Zswap"));
    const std::uint64_t cached = get("Cached");
    const std::uint64_t shared = get("Shmem");
    // "Cached" includes shared memory, which is taken out here; the comparison keeps the unsigned
    // subtraction from wrapping when "Shmem" is the larger.
    stats.inactiveCount = pages(cached > shared ? cached - shared : 0);
    stats.speculativeCount = pages(get("Buffers"));
    return stats;
}

}  // namespace quillmar::platform
