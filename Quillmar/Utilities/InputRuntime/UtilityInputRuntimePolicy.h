#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace quillmar::utilities::input {

// The runtime's pure decisions, kept apart so they can be checked on their own.
struct UtilityInputRuntimePolicy {
    // The key and modifier flags of the user's "select the previous input source" shortcut, from
    // its stored entry; nothing when it is off or not a plain key chord.
    static std::optional<std::pair<std::uint16_t, std::uint64_t>> nativeInputSourceShortcut(
        const std::optional<nlohmann::json>& entry);
};

}  // namespace quillmar::utilities::input
