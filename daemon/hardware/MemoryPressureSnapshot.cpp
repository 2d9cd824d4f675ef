#include "daemon/hardware/MemoryPressureSnapshot.h"

namespace quillmar::hardware {

std::string_view MemoryPressureSnapshot::rawValue(Level level) {
    switch (level) {
        case Level::low:
            return "low";
        case Level::medium:
            return "medium";
        case Level::high:
            return "high";
        case Level::critical:
            return "critical";
        case Level::unknown:
            break;
    }
    return "unknown";
}

MemoryPressureSnapshot::Level MemoryPressureSnapshot::levelForRatio(double usedToTotal) {
    if (usedToTotal < 0.70) return Level::low;
    if (usedToTotal < 0.85) return Level::medium;
    if (usedToTotal < 0.95) return Level::high;
    return Level::critical;
}

}  // namespace quillmar::hardware
