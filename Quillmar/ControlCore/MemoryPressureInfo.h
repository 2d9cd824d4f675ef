#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "shared/Sensors/MemoryPressureLevel.h"

namespace quillmar::controlcore {

// The memory reading the dashboard shows.
struct MemoryPressureInfo {
    using Level = shared::MemoryPressureLevel;

    Level level = Level::unknown;
    std::uint64_t usedBytes = 0;       // applications + wired + compressed
    std::uint64_t totalBytes = 0;      // used + file cache + free
    std::uint64_t appMemoryBytes = 0;  // active pages
    std::uint64_t wiredBytes = 0;
    std::uint64_t compressedBytes = 0;
    std::uint64_t cachedFilesBytes = 0;          // inactive + speculative pages
    std::optional<std::uint64_t> swapUsedBytes;  // absent when swap could not be read

    // "low", "medium", "high", "critical" or "unknown".
    static std::string_view levelText(Level level);

    friend bool operator==(const MemoryPressureInfo&, const MemoryPressureInfo&) = default;
};

}  // namespace quillmar::controlcore
