#pragma once

#include <optional>
#include <string_view>

namespace quillmar::utilities {

// The key that switches the input source; stored by its case name.
enum class UtilityLanguageSwitchKey { capsLock, function, rightCommand };

inline std::string_view rawValue(UtilityLanguageSwitchKey key) {
    switch (key) {
        case UtilityLanguageSwitchKey::capsLock:
            return "capsLock";
        case UtilityLanguageSwitchKey::function:
            return "function";
        case UtilityLanguageSwitchKey::rightCommand:
            return "rightCommand";
    }
    return "function";
}

// An exact match of a stored name; anything else names no key.
inline std::optional<UtilityLanguageSwitchKey> utilityLanguageSwitchKey(std::string_view raw) {
    for (auto key : {UtilityLanguageSwitchKey::capsLock, UtilityLanguageSwitchKey::function,
                     UtilityLanguageSwitchKey::rightCommand})
        if (rawValue(key) == raw) return key;
    return std::nullopt;
}

}  // namespace quillmar::utilities
