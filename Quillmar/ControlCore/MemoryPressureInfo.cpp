/*
 * Turns a pressure level into display text by forwarding to the shared lookup.
 */
#include "Quillmar/ControlCore/MemoryPressureInfo.h"

namespace quillmar::controlcore {

std::string_view MemoryPressureInfo::levelText(Level level) {
    return shared::memoryPressureLevelText(level);
}

}  // namespace quillmar::controlcore
