#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::shared {

// The daemon's "get_system_snapshot" answer as the dashboard reads it: leniently (see
// LenientReplyFields), each section absent when the reply has no object of that name and each
// member absent where the dashboard keeps what it had.
struct SystemSnapshot {
    struct Cpu {
        std::optional<double> systemPercent;
        std::optional<double> userPercent;
        std::optional<double> idlePercent;
        std::optional<std::int64_t> processCount;
        std::optional<std::int64_t> threadCount;
    };
    struct Memory {
        std::optional<std::string> level;  // the pressure word
        std::optional<double> usedBytes;
        std::optional<double> totalBytes;
        std::optional<double> appMemoryBytes;
        std::optional<double> wiredBytes;
        std::optional<double> compressedBytes;
        std::optional<double> cachedFilesBytes;
        std::optional<double> swapUsedBytes;
    };
    struct BatteryActivity {
        std::optional<std::string> state;
        std::optional<std::string> powerSource;
    };
    struct Ssd {
        // Present whenever the reply names it: the reading, 0 when it is not a number.
        std::optional<double> temperatureCelsius;
    };

    std::optional<Cpu> cpu;
    std::optional<Memory> memory;
    std::optional<BatteryActivity> batteryActivity;
    std::optional<Ssd> ssd;

    // The sections of an accepted reply ("status" "ok"); nothing for any other reply.
    static std::optional<SystemSnapshot> fromReply(const std::optional<nlohmann::json>& reply);
    static SystemSnapshot fromObject(const nlohmann::json& object);
};

}  // namespace quillmar::shared
