#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/ControlCore/ObservedMacOSFanPoint.h"

namespace quillmar::controlcore {

// The texts the fan page shows about how the system's own fan control behaved.
struct MacOSFanCurveSummary {
    std::int64_t sampleCount = 0;
    std::string temperatureRangeText;
    std::string rpmRangeText;
    std::string behaviorText;
    std::string bandText;

    MacOSFanCurveSummary() : MacOSFanCurveSummary(std::vector<ObservedMacOSFanPoint>{}) {}
    explicit MacOSFanCurveSummary(std::vector<ObservedMacOSFanPoint> samples);

    // The summary of no samples.
    static const MacOSFanCurveSummary& empty();

    // The element at p × (count − 1), rounded half away from zero, of the sorted values.
    static std::optional<std::int64_t> percentile(std::vector<std::int64_t> values, double p);
    // Mean RPM per temperature band ("<50", "50s" … "80+"), joined with " · ".
    static std::string makeBandText(const std::vector<ObservedMacOSFanPoint>& samples);

    friend bool operator==(const MacOSFanCurveSummary&, const MacOSFanCurveSummary&) = default;
};

}  // namespace quillmar::controlcore
