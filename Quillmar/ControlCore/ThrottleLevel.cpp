/*
 * Turns a raw integer into a throttle step, checking the range before casting.
 */
#include "Quillmar/ControlCore/ThrottleLevel.h"

namespace quillmar::controlcore {

std::optional<ThrottleLevel> throttleLevelFromRawValue(long long raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<ThrottleLevel>(raw);
}

}  // namespace quillmar::controlcore
