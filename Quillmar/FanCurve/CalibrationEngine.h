#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/Base/Published.h"
#include "shared/FanCurve/FanCurveSettings.h"

namespace quillmar::fanpage {

// The records of a fan calibration run: its phase, the samples it collects and the curve it
// would recommend. No run exists yet: nothing creates an engine, starts, samples or applies
// one; the calibration sheet only previews what a run would show.
class CalibrationEngine {
public:
    // The phase of a run.
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct Selecting {
        friend bool operator==(const Selecting&, const Selecting&) = default;
    };
    struct Warmup {
        std::int64_t secondsLeft = 0;
        friend bool operator==(const Warmup&, const Warmup&) = default;
    };
    struct Collecting {
        std::int64_t elapsed = 0;
        std::int64_t total = 0;
        friend bool operator==(const Collecting&, const Collecting&) = default;
    };
    struct Analyzing {
        friend bool operator==(const Analyzing&, const Analyzing&) = default;
    };
    struct Complete {
        friend bool operator==(const Complete&, const Complete&) = default;
    };
    struct Failed {
        std::string reason;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    using CalibrationState = std::variant<Idle, Selecting, Warmup, Collecting, Analyzing, Complete, Failed>;

    // One sample; as JSON an object whose keys are the field names, the time as the seconds
    // since 1970 (the encoder's date form). Every key is required, with a value of its type.
    struct CalibrationDataPoint {
        std::chrono::system_clock::time_point timestamp;
        double cpuTemp = 0;
        double gpuTemp = 0;
        std::int64_t fan0RPM = 0;
        std::int64_t fan1RPM = 0;
        double cpuUsage = 0;
        double memoryPressure = 0;

        nlohmann::ordered_json toJson() const;
        static std::optional<CalibrationDataPoint> fromJson(const nlohmann::json& value);

        friend bool operator==(const CalibrationDataPoint&, const CalibrationDataPoint&) = default;
    };

    base::Published<CalibrationState> state{Idle{}};
    base::Published<std::vector<CalibrationDataPoint>> collectedData{{}};
    base::Published<std::optional<fancurve::FanCurveSettings>> generatedCurve{std::nullopt};

private:
    std::int64_t elapsed_ = 0;
    std::int64_t totalSeconds_ = 0;
};

}  // namespace quillmar::fanpage
