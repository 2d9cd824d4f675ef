#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/Uuid/Uuid.h"

namespace quillmar::utilities::input {

// One window the switcher can bring forward; its id is fresh for every listing.
struct UtilityWindowSnapshot {
    shared::Uuid id;
    std::string applicationName;
    std::string title;
    std::optional<std::vector<std::uint8_t>> iconData;  // PNG
    std::optional<std::string> bundleIdentifier;
    bool isFocused = false;

    bool operator==(const UtilityWindowSnapshot&) const = default;
};

}  // namespace quillmar::utilities::input
