#pragma once

#include <optional>

namespace quillmar::controlcore {

// Process throttle steps; the built-in relational operators order them by raw value.
enum class ThrottleLevel : int { normal = 0, level1 = 1, level2 = 2, level3 = 3 };

inline int rawValue(ThrottleLevel level) {
    return static_cast<int>(level);
}
// 0…3 give a level; every other integer gives none.
std::optional<ThrottleLevel> throttleLevelFromRawValue(long long raw);

}  // namespace quillmar::controlcore
