/*
 * Picks out of one sample the CPU temperature that may vouch for the processor, or returns an
 * unverified snapshot.
 */
#include "daemon/hardware/CPUSensorSnapshot.h"

#include <chrono>

namespace quillmar::hardware {
namespace {

// A CPU sample older than this no longer vouches for the processor's temperature.
constexpr double kSnapshotMaxAgeSeconds = 10.0;

}  // namespace

CPUSensorSnapshot CPUSensorSnapshot::ofSample(const std::vector<SensorReading>& readings,
                                              std::optional<platform::Clock::Duration> sampledAt,
                                              platform::Clock::Duration uptime) {
    if (!sampledAt) return {};
    const double age = std::chrono::duration<double>(uptime - *sampledAt).count();
    // A sample time ahead of the uptime gives a negative age and is refused, as is 10.5 s; exactly
    // 10 s still passes.
    if (age >= 0 && age <= kSnapshotMaxAgeSeconds) {
        for (const auto& reading : readings) {
            if (reading.category == "CPU" && reading.value > 0 && reading.value < 120) {
                return {reading.value, reading.key, sampledAt, true};
            }
        }
    }
    // The sample time is kept, which tells a stale or unusable sample from none at all.
    return {std::nullopt, std::nullopt, sampledAt, false};
}

}  // namespace quillmar::hardware
