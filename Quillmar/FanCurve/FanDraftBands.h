#pragma once

namespace quillmar::fanpage {

// The curve being edited, as five points of a temperature (°C) and a fan speed (%). The low
// and max points are fixed anchors at (0, 0) and (100, 100); the user drags the other three.
struct FanDraftBands {
    double lowBandTemperature = 0;
    double lowBandFanPercent = 0;
    double currentBandTemperature = 40;
    double currentBandFanPercent = 35;
    double workBandTemperature = 60;
    double workBandFanPercent = 65;
    double highBandTemperature = 80;
    double highBandFanPercent = 90;
    double maxBandTemperature = 100;
    double maxBandFanPercent = 100;

    friend bool operator==(const FanDraftBands&, const FanDraftBands&) = default;
};

}  // namespace quillmar::fanpage
