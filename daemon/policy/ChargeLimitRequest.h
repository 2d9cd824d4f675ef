#pragma once

namespace quillmar::policy {

// One charge limit the battery policy asks for.
struct ChargeLimitRequest {
    enum class Mode {
        hold,          // charge up to the limit and keep the level there
        safetyDrain,   // block every input, the adapter's too, until the level is at the limit
        holdCharging,  // keep charging paused while the level drifts down to the limit
    };

    int limit = 80;  // percent
    Mode mode = Mode::hold;
    // Carried out in full even where the last apply already asked for the same.
    bool force = false;

    friend bool operator==(const ChargeLimitRequest&, const ChargeLimitRequest&) = default;
};

}  // namespace quillmar::policy
