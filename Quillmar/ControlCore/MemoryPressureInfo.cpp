#include "Quillmar/ControlCore/MemoryPressureInfo.h"

namespace quillmar::controlcore {

std::string_view MemoryPressureInfo::levelText(Level level) {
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
            return "unknown";
    }
    return "unknown";
}

}  // namespace quillmar::controlcore
