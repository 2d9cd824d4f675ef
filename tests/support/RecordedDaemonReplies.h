#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::testing {

// The daemon's replies in recorded states, for the suites and benches that feed them to the
// app's readers.

// The hardware profile a two-fan MacBook Pro with a battery answers.
inline nlohmann::json twoFanMacProfileReply() {
    return {{"status", "ok"},
            {"model_identifier", "Mac14,6"},
            {"fan_count", 2},
            {"has_battery", true},
            {"supports_smc_fan_control", true}};
}

// What a recorded system snapshot of a 16 GiB Mac charging on AC power tells: the processor's
// shares and counts, the memory's pressure level and figures, the SSD's temperature.
struct SnapshotFigures {
    double systemPercent;
    double userPercent;
    double idlePercent;
    int processCount;
    int threadCount;
    std::string memoryLevel;
    double usedBytes;
    double appMemoryBytes;
    double wiredBytes;
    double compressedBytes;
    double cachedFilesBytes;
    double swapUsedBytes;
    double ssdCelsius;
};

inline constexpr double kGiB = 1 << 30;
inline constexpr double kMiB = 1 << 20;

inline nlohmann::json systemSnapshotReply(const SnapshotFigures& f) {
    return {{"status", "ok"},
            {"cpu",
             {{"system_percent", f.systemPercent},
              {"user_percent", f.userPercent},
              {"idle_percent", f.idlePercent},
              {"process_count", f.processCount},
              {"thread_count", f.threadCount}}},
            {"memory",
             {{"level", f.memoryLevel},
              {"used_bytes", f.usedBytes},
              {"total_bytes", 16 * kGiB},
              {"app_memory_bytes", f.appMemoryBytes},
              {"wired_bytes", f.wiredBytes},
              {"compressed_bytes", f.compressedBytes},
              {"cached_files_bytes", f.cachedFilesBytes},
              {"swap_used_bytes", f.swapUsedBytes}}},
            {"battery_activity", {{"state", "charging"}, {"power_source", "AC Power"}}},
            {"ssd", {{"temperature_celsius", f.ssdCelsius}}}};
}

}  // namespace quillmar::testing
