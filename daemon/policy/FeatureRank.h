#pragma once

#include <cstdint>
#include <optional>

namespace quillmar::policy {

// How strongly a feature claims a resource; the lower raw value wins. In JSON: the number.
enum class FeatureRank : int {
    safety = 0,
    systemLock = 1,
    autoProfile = 2,
    manual = 3,
    uiTelemetry = 4,
};

constexpr int rawValue(FeatureRank rank) {
    return static_cast<int>(rank);
}
// Only 0…4 decode.
constexpr std::optional<FeatureRank> featureRankFromRaw(std::int64_t raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<FeatureRank>(raw);
}

}  // namespace quillmar::policy
