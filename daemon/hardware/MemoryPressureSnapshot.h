#pragma once

#include <cstdint>
#include <string_view>

#include "shared/Sensors/MemoryPressureLevel.h"

namespace quillmar::hardware {

// How full memory is, by the share of it in use, with the figures behind that share.
struct MemoryPressureSnapshot {
    using Level = shared::MemoryPressureLevel;

    Level level = Level::unknown;
    std::uint64_t usedBytes = 0;  // app + wired + compressed
    std::uint64_t totalBytes = 0;
    std::uint64_t swapUsedBytes = 0;
    std::uint64_t appMemoryBytes = 0;
    std::uint64_t wiredBytes = 0;
    std::uint64_t compressedBytes = 0;
    std::uint64_t cachedFilesBytes = 0;

    // "low", "medium", "high", "critical", "unknown".
    static std::string_view rawValue(Level level);
    // Below 0.70 low, below 0.85 medium, below 0.95 high, else critical.
    static Level levelForRatio(double usedToTotal);

    friend bool operator==(const MemoryPressureSnapshot&, const MemoryPressureSnapshot&) = default;
};

}  // namespace quillmar::hardware
