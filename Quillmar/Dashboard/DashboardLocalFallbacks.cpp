/*
 * Checks a refresh result for gaps in three groups, processor, memory and battery, and refills
 * each incomplete group with readings taken on this machine. A group is replaced as a whole rather
 * than figure by figure, so its values come from one source. Processor load needs two samples: the
 * result itself carries the earlier counters in previousCPULoad, which must be handed on from one
 * refresh to the next for percentages to appear.
 */
#include "Quillmar/Dashboard/DashboardLocalFallbacks.h"

#include <algorithm>
#include <array>
#include <string>

#include "Quillmar/Dashboard/DashboardNumericText.h"
#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::dashboard {
namespace {

// No system or user load at 99 % idle or more is taken as a missing reading, so a machine that
// really is idle gets measured locally as well.
bool needsCPU(const DashboardRefreshResult& result) {
    return result.processCount == 0 || result.threadCount == 0 ||
           (result.cpuSystemPercent == 0 && result.cpuUserPercent == 0 && result.cpuIdlePercent >= 99);
}

bool needsMemory(const DashboardRefreshResult& result) {
    // One missing text is enough, because the refresh rewrites the level and all six texts
    // together.
    if (result.memoryLevel == "unknown") return true;
    const std::array<const std::string*, 6> texts = {&result.memoryUsedGB,    &result.appMemoryText,
                                                     &result.wiredMemoryText, &result.compressedMemoryText,
                                                     &result.cachedFilesText, &result.swapUsedText};
    return std::any_of(texts.begin(), texts.end(), [](const std::string* text) { return *text == "-"; });
}

bool needsBatteryActivity(const DashboardRefreshResult& result) {
    return result.batteryPowerSource == "-" || result.batteryActivityState == "-";
}

}  // namespace

void DashboardLocalFallbacks::applyLocalActivityFallback(DashboardRefreshResult& result) const {
    // Each test reads only fields that the other two steps leave alone, so filling one group never
    // hides a gap in another.
    if (needsCPU(result)) refreshLocalCPULoad(result);
    if (needsMemory(result)) refreshLocalMemoryDetails(result);
    if (needsBatteryActivity(result)) refreshLocalBatteryActivity(result);
}

void DashboardLocalFallbacks::refreshLocalCPULoad(DashboardRefreshResult& result) const {
    if (const auto load = sources_.host.cpuLoadInfo()) {
        if (const auto& baseline = result.previousCPULoad) {
            // The counters are 32 bits wide and wrap; unsigned differences stay right across it.
            const double user = static_cast<std::uint32_t>(load->user - baseline->user);
            const double system = static_cast<std::uint32_t>(load->system - baseline->system);
            const double idle = static_cast<std::uint32_t>(load->idle - baseline->idle);
            const double nice = static_cast<std::uint32_t>(load->nice - baseline->nice);
            // Two samples with equal counters would divide by zero; with 1 as the least total, all
            // three shares come out as 0. Differences of 30 user, 10 system, 50 idle and 10 nice
            // give 10 % system, 40 % user, as nice time counts as user time, and 50 % idle.
            const double total = std::max(user + system + idle + nice, 1.0);
            result.cpuSystemPercent = system / total * 100;
            result.cpuUserPercent = (user + nice) / total * 100;
            result.cpuIdlePercent = idle / total * 100;
            result.cpuShareKnown = true;
        }
        // Stored on the first sample too, which leaves the percentages and cpuShareKnown as they
        // came. If the counters cannot be read, the old baseline stays and the next interval is
        // simply longer.
        result.previousCPULoad = load;
    }
    const auto counts = localProcessThreadCounts();
    result.processCount = counts.processes;
    result.threadCount = counts.threads;
    // A process table that could not be read counts nothing; that is no machine without threads.
    result.processCountKnown = counts.processes > 0;
}

void DashboardLocalFallbacks::refreshLocalMemoryDetails(DashboardRefreshResult& result) const {
    const auto memory = sources_.memory.readMemoryPressure();
    // Leaves before the first write, so a failed reading keeps the earlier texts instead of mixing
    // them with zeros.
    if (memory.totalBytes == 0) return;
    result.memoryLevel = std::string(controlcore::MemoryPressureInfo::levelText(memory.level));
    result.memoryUsedGB = DashboardNumericText::gigabytes(static_cast<double>(memory.usedBytes) / kGiB) + " / " +
                          DashboardNumericText::gigabytes(static_cast<double>(memory.totalBytes) / kGiB) + " GB";
    result.appMemoryText = DashboardNumericText::formatByteCount(static_cast<double>(memory.appMemoryBytes));
    result.wiredMemoryText = DashboardNumericText::formatByteCount(static_cast<double>(memory.wiredBytes));
    result.compressedMemoryText = DashboardNumericText::formatByteCount(static_cast<double>(memory.compressedBytes));
    result.cachedFilesText = DashboardNumericText::formatByteCount(static_cast<double>(memory.cachedFilesBytes));
    result.swapUsedText =
        memory.swapUsedBytes ? DashboardNumericText::formatByteCount(static_cast<double>(*memory.swapUsedBytes)) : "-";
}

void DashboardLocalFallbacks::refreshLocalBatteryActivity(DashboardRefreshResult& result) const {
    const auto description = sources_.power.firstPowerSourceDescription();
    if (!description || !description->is_object()) {
        // "unknown" rather than "-", which needsBatteryActivity would take for a value still to be
        // filled.
        result.batteryPowerSource = "unknown";
        result.batteryActivityState = "unknown";
        return;
    }
    using shared::ReplyFields::boolean;
    const bool charging = boolean(*description, "Is Charging").value_or(false);
    const bool charged = boolean(*description, "Is Charged").value_or(false);
    const std::string state = shared::ReplyFields::text(*description, "Power Source State").value_or("unknown");
    result.batteryPowerSource = state;
    // The order decides when several apply: a full battery reads as full even if it also reports
    // charging, and mains power is named only when the battery is neither full nor charging.
    if (charged) {
        result.batteryActivityState = "dashboard.battery_activity.full";
    } else if (charging) {
        result.batteryActivityState = "dashboard.battery_activity.charging";
    } else if (state == "AC Power") {
        result.batteryActivityState = "dashboard.battery_activity.ac_power";
    } else {
        result.batteryActivityState = "dashboard.battery_activity.on_battery";
    }
}

DashboardLocalFallbacks::ProcessThreadCounts DashboardLocalFallbacks::localProcessThreadCounts() const {
    ProcessThreadCounts counts;
    for (const pid_t pid : sources_.processes.allPids()) {
        if (pid <= 0) continue;
        // Counted before its details are asked for, so a process that cannot be inspected still
        // counts as one. A negative thread count adds 0 instead of lowering the sum.
        ++counts.processes;
        // A process that ended since the list was taken adds no threads.
        if (const auto info = sources_.processes.taskAllInfo(pid))
            counts.threads += std::max(info->task.threadCount, 0);
    }
    return counts;
}

}  // namespace quillmar::dashboard
