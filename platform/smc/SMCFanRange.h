#pragma once

#include <cstdint>
#include <optional>

namespace quillmar::platform {

// The speed range a fan reports ("F<n>Mn", "F<n>Mx"), in whole RPM with the fraction
// dropped; each end is absent when its key cannot be read, reads all zero, or holds no
// finite number an integer can carry.
struct SMCFanRange {
    std::optional<std::int64_t> minimumRPM;
    std::optional<std::int64_t> maximumRPM;

    // One end from a decoded key value.
    static std::optional<std::int64_t> wholeRPM(std::optional<double> value);

    friend bool operator==(const SMCFanRange&, const SMCFanRange&) = default;
};

}  // namespace quillmar::platform
