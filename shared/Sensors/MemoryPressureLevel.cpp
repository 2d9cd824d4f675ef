/*
 * Turns a used-to-total memory ratio into a level, and a level into its text.
 */
#include "shared/Sensors/MemoryPressureLevel.h"

namespace quillmar::shared {

std::string_view memoryPressureLevelText(MemoryPressureLevel level) {
    switch (level) {
        case MemoryPressureLevel::low:
            return "low";
        case MemoryPressureLevel::medium:
            return "medium";
        case MemoryPressureLevel::high:
            return "high";
        case MemoryPressureLevel::critical:
            return "critical";
        case MemoryPressureLevel::unknown:
            break;
    }
    return "unknown";
}

MemoryPressureLevel memoryPressureLevelForRatio(double usedToTotal) {
    // Tested in rising order, so a bound belongs to the level above it: 0.70 is medium, 0.95
    // critical. NaN fails each comparison and also ends as critical.
    if (usedToTotal < 0.70) return MemoryPressureLevel::low;
    if (usedToTotal < 0.85) return MemoryPressureLevel::medium;
    if (usedToTotal < 0.95) return MemoryPressureLevel::high;
    return MemoryPressureLevel::critical;
}

}  // namespace quillmar::shared
