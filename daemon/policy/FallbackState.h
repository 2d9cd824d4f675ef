#pragma once

#include <optional>
#include <string>

namespace quillmar::policy {

// Whether the engine holds the hardware at the system's defaults after a safety return, and why.
struct FallbackState {
    bool hardwareFallbackActive = false;
    std::optional<std::string> hardwareFallbackReason;
};

}  // namespace quillmar::policy
