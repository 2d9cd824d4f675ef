/*
 * Forwards level names and ratio grading to the shared memory-pressure functions, so no thresholds
 * are kept here.
 */
#include "daemon/hardware/MemoryPressureSnapshot.h"

namespace quillmar::hardware {

std::string_view MemoryPressureSnapshot::rawValue(Level level) {
    return shared::memoryPressureLevelText(level);
}

MemoryPressureSnapshot::Level MemoryPressureSnapshot::levelForRatio(double usedToTotal) {
    return shared::memoryPressureLevelForRatio(usedToTotal);
}

}  // namespace quillmar::hardware
