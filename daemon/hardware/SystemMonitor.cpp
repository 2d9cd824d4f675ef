/*
 * Gathers CPU load, memory use, SSD temperature and battery activity from the injected sources and
 * turns them into one JSON reply. snapshotResponse() takes the four readings in turn and passes
 * them to snapshotDictionary(), which only formats. A source that gives nothing leaves default or
 * absent values in its part, and the other parts are still filled. The one state kept between
 * calls is the previous set of CPU counters, guarded by `cpuLock_`.
 */
#include "daemon/hardware/SystemMonitor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "daemon/hardware/PowerSourceDescription.h"

namespace quillmar::hardware {
namespace {

// The process list is read into room for this many ids.
constexpr std::size_t kMaxListedProcesses = 4096;

}  // namespace

SystemMonitor::SystemMonitor(Sources sources) : sources_(sources) {}

// The counters are running totals, so a load needs two readings. The first successful call stores
// a baseline and returns default percentages; later calls cover the time since the previous
// successful one, whoever made it. If the counters cannot be read, the baseline stays and the next
// interval is simply longer.
SystemMonitor::Percentages SystemMonitor::readCPULoadPercentages() {
    const auto counters = sources_.host.cpuLoadInfo();
    if (!counters) return {};
    std::lock_guard lock(cpuLock_);
    if (!previousCPU_) {
        previousCPU_ = counters;
        return {};
    }
    // Unsigned 32-bit differences stay right across a counter that wrapped.
    const std::uint32_t user = counters->user - previousCPU_->user;
    const std::uint32_t system = counters->system - previousCPU_->system;
    const std::uint32_t idle = counters->idle - previousCPU_->idle;
    const std::uint32_t nice = counters->nice - previousCPU_->nice;
    previousCPU_ = counters;
    // The floor of 1 avoids a division by zero when no counter moved between two calls.
    // Differences of 150 user, 50 system, 780 idle and 20 nice total 1000 and give 5 % system, 17
    // % user (nice included) and 78 % idle.
    const double total = std::max<double>(1.0, static_cast<double>(user) + system + idle + nice);
    return {system / total * 100.0, (static_cast<double>(user) + nice) / total * 100.0, idle / total * 100.0};
}

// The process count is the number of listed ids, capped at kMaxListedProcesses. Ids of 0 or less
// count there but add no threads, and neither does a process whose task information cannot be
// read, so the thread count can be lower than the real one.
std::pair<int, int> SystemMonitor::readProcessAndThreadCounts() {
    const auto pids = sources_.processes.allPids();
    const std::size_t listed = std::min(pids.size(), kMaxListedProcesses);
    long long threads = 0;
    for (std::size_t i = 0; i < listed; ++i) {
        if (pids[i] <= 0) continue;
        if (const auto info = sources_.processes.taskAllInfo(pids[i])) threads += std::max(0, info->task.threadCount);
    }
    // The threads are summed in a wider type and capped here, so the conversion to int cannot
    // overflow.
    return {static_cast<int>(listed), static_cast<int>(std::min<long long>(threads, INT32_MAX))};
}

CPULoadSnapshot SystemMonitor::readCPULoad() {
    const auto percentages = readCPULoadPercentages();
    const auto [processes, threads] = readProcessAndThreadCounts();
    return {percentages.system, percentages.user, percentages.idle, processes, threads};
}

MemoryPressureSnapshot SystemMonitor::readMemoryPressure() {
    MemoryPressureSnapshot snapshot;
    // Read before the VM statistics, so the swap figure survives when those are unavailable and
    // the early return is taken.
    if (const auto swap = sources_.sysctl.swapUsage()) snapshot.swapUsedBytes = swap->used;
    const auto statistics = sources_.host.vmStatistics64();
    if (!statistics) return snapshot;

    const std::uint64_t page = sources_.host.pageSize();
    snapshot.appMemoryBytes = statistics->activeCount * page;
    snapshot.wiredBytes = statistics->wireCount * page;
    snapshot.compressedBytes = statistics->compressorPageCount * page;
    // Used memory is active, wired and compressor pages. With 300, 100 and 100 of those, 200
    // inactive, 50 speculative and 250 free, used is 500 pages, cached 250 and total 1000, a ratio
    // of 0.5. The total is the sum of these page classes, not the installed memory size.
    snapshot.usedBytes = snapshot.appMemoryBytes + snapshot.wiredBytes + snapshot.compressedBytes;
    snapshot.cachedFilesBytes = (statistics->inactiveCount + statistics->speculativeCount) * page;
    snapshot.totalBytes = snapshot.usedBytes + statistics->freeCount * page + snapshot.cachedFilesBytes;
    // A total of zero counts as ratio 0 rather than dividing by it.
    const double ratio = snapshot.totalBytes == 0
                             ? 0.0
                             : static_cast<double>(snapshot.usedBytes) / static_cast<double>(snapshot.totalBytes);
    snapshot.level = MemoryPressureSnapshot::levelForRatio(ratio);
    return snapshot;
}

SSDHealthSnapshot SystemMonitor::readSSDHealth() {
    std::optional<double> hottest;
    for (const auto& reading : sources_.sensors.readAllTemperatures()) {
        // Both bounds are exclusive, and NaN fails the comparisons too. Readings of 41, 0, 127 and
        // 48 leave 41 and 48, of which 48 is reported.
        if (reading.category != "SSD" || !(reading.value > 0 && reading.value < 120)) continue;
        hottest = std::max(hottest.value_or(reading.value), reading.value);
    }
    SSDHealthSnapshot snapshot;
    // Support means that at least one plausible SSD temperature was found in this call.
    // `bytesWritten` is not filled here and stays absent.
    snapshot.supported = hottest.has_value();
    snapshot.temperatureCelsius = hottest;
    snapshot.reason = hottest ? "SMC SSD temperature key" : "No supported SMC SSD temperature key";
    return snapshot;
}

BatteryActivitySnapshot SystemMonitor::readBatteryActivity() {
    const auto description = sources_.power.firstPowerSourceDescription();
    if (!description || !description->is_object()) return {};
    const PowerSourceDescription source(*description);

    BatteryActivitySnapshot snapshot;
    snapshot.present = true;
    const int current = source.intOptional("Current Capacity").value_or(0);
    // A missing maximum counts as 100, which takes the current capacity as a percentage already.
    // The floor of 1 keeps a reported zero from becoming a divisor.
    const int maximum = std::max(1, source.intOptional("Max Capacity").value_or(100));
    // Truncated, not rounded: 79 of 80 is 98.75 and shows as 98, so 100 appears only when the
    // current capacity reaches the maximum. The clamp runs before the cast and keeps odd
    // capacities within 0 to 100.
    snapshot.percent =
        static_cast<int>(std::clamp(std::trunc(static_cast<double>(current) / maximum * 100.0), 0.0, 100.0));
    const bool charging = source.boolOptional("Is Charging").value_or(false);
    const bool charged = source.boolOptional("Is Charged").value_or(false);
    snapshot.powerSource = source.stringOptional("Power Source State").value_or("unknown");
    const auto toEmpty = source.intOptional("Time to Empty");
    const auto toFull = source.intOptional("Time to Full Charge");

    // The order of the tests decides the state: charged wins over charging, and external power
    // matters only when neither is set. The time to full is used whenever the battery is charging,
    // the time to empty otherwise.
    std::optional<int> remaining;
    if (charged) {
        snapshot.state = "충전 완료";
        remaining = charging ? toFull : toEmpty;
    } else if (charging) {
        snapshot.state = "충전 중";
        remaining = toFull;
    } else if (snapshot.powerSource == "AC Power") {
        snapshot.state = "AC 전원";
        remaining = toEmpty;
    } else {
        snapshot.state = "배터리 사용";
        remaining = toEmpty;
    }
    // The system reports -1 while it is still estimating.
    if (remaining && *remaining >= 0) snapshot.timeRemainingMinutes = remaining;
    return snapshot;
}

nlohmann::json SystemMonitor::snapshotDictionary(const CPULoadSnapshot& cpu, const MemoryPressureSnapshot& memory,
                                                 const SSDHealthSnapshot& ssd, const BatteryActivitySnapshot& battery) {
    // Absent SSD values are left out of the object, whereas a missing battery time below is
    // written as null, so readers must handle both forms.
    nlohmann::json ssdObject = {{"supported", ssd.supported}};
    if (ssd.temperatureCelsius) ssdObject["temperature_celsius"] = *ssd.temperatureCelsius;
    if (ssd.bytesWritten) ssdObject["bytes_written"] = *ssd.bytesWritten;
    if (ssd.reason) ssdObject["reason"] = *ssd.reason;
    // The status is a constant; a source that failed shows only in the default values of its own
    // part.
    return {
        {"status", "ok"},
        {"cpu",
         {{"system_percent", cpu.systemPercent},
          {"user_percent", cpu.userPercent},
          {"idle_percent", cpu.idlePercent},
          {"process_count", cpu.processCount},
          {"thread_count", cpu.threadCount}}},
        {"memory",
         {{"level", MemoryPressureSnapshot::rawValue(memory.level)},
          {"used_bytes", memory.usedBytes},
          {"total_bytes", memory.totalBytes},
          {"swap_used_bytes", memory.swapUsedBytes},
          {"app_memory_bytes", memory.appMemoryBytes},
          {"wired_bytes", memory.wiredBytes},
          {"compressed_bytes", memory.compressedBytes},
          {"cached_files_bytes", memory.cachedFilesBytes}}},
        {"ssd", ssdObject},
        {"battery_activity",
         {{"present", battery.present},
          {"percent", battery.percent},
          {"state", battery.state},
          {"power_source", battery.powerSource},
          {"time_remaining_minutes",
           battery.timeRemainingMinutes ? nlohmann::json(*battery.timeRemainingMinutes) : nlohmann::json(nullptr)}}},
    };
}

// The readings are taken one after another, so they describe slightly different moments. The CPU
// part of the first reply holds default percentages unless readCPULoad() has already set a
// baseline.
nlohmann::json SystemMonitor::snapshotResponse() {
    const auto cpu = readCPULoad();
    const auto memory = readMemoryPressure();
    const auto ssd = readSSDHealth();
    const auto battery = readBatteryActivity();
    return snapshotDictionary(cpu, memory, ssd, battery);
}

}  // namespace quillmar::hardware
