#pragma once

namespace quillmar::policy {

// When the fan policy records that it entered and left survival throttling.
struct SurvivalThrottlingConfig {
    bool enabled = false;
    double threshold = 95.0;       // °C, entered at or above
    double cooldownTarget = 85.0;  // °C, left at or below
};

}  // namespace quillmar::policy
