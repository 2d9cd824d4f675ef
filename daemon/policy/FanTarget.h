#pragma once

#include <cstdint>
#include <optional>

namespace quillmar::policy {

// One fan write: a fixed speed (manual) or automatic control for one fan.
struct FanTarget {
    std::int64_t index = 0;  // 0-based fan number
    bool manual = false;
    std::optional<std::int64_t> rpm;  // used only when manual

    friend bool operator==(const FanTarget&, const FanTarget&) = default;
};

}  // namespace quillmar::policy
