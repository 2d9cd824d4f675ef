#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmar::platform {

// The colour a code written to the charge indicator key ("ACLC") sets the MagSafe light to;
// none for 0, which hands the light back to the system, and for codes with no known colour.
inline std::optional<std::string_view> chargeIndicatorColour(std::uint8_t code) {
    switch (code) {
        case 1:
            return "off";
        case 3:
            return "green";
        case 4:
            return "orange";
        default:
            return std::nullopt;
    }
}

}  // namespace quillmar::platform
