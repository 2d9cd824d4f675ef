#pragma once

#include <string_view>

namespace quillmar::shared {

// How full memory is, by the share of it in use.
enum class MemoryPressureLevel { low, medium, high, critical, unknown };

// "low", "medium", "high", "critical", "unknown".
std::string_view memoryPressureLevelText(MemoryPressureLevel level);
// Below 0.70 low, below 0.85 medium, below 0.95 high, else critical.
MemoryPressureLevel memoryPressureLevelForRatio(double usedToTotal);

}  // namespace quillmar::shared
