#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "Quillmar/Power/JsonLinesFile.h"
#include "Quillmar/Power/OnlyPowerEnergySample.h"
#include "Quillmar/Power/OnlyPowerEnergySnapshot.h"
#include "platform/core/Clock.h"
#include "platform/core/HostRoot.h"

namespace quillmar::power {

// Reads today's rows of the power-only study file and integrates them into the day's
// figures. The app only reads the file; something outside it writes it. Nothing is kept
// between calls and nothing fails: a missing file gives the empty snapshot, a bad row costs
// only itself. A load reads the whole file, so it runs off the interface's thread.
class OnlyPowerEnergyStore {
public:
    using WallTime = platform::Clock::WallTime;

    struct Environment {
        std::filesystem::path logURL;
        // The battery's maximum capacity against its design, as the power source reads it now.
        std::function<std::optional<double>()> batteryMaximumCapacityPercent;
        // The start of the calendar day holding a time, in the user's calendar and time zone.
        std::function<WallTime(WallTime)> startOfDay;
        JsonLinesFile::Limits limits{};
    };

    // Pairs further apart than this are a gap, not an interval.
    static constexpr double maxPairSeconds = 300;
    // The newest row gives the current power while it is at most this old.
    static constexpr double currentPowerMaxAgeSeconds = 180;
    // A current of at most this much either way is no battery current.
    static constexpr double idleCurrentMA = 50;

    // "~/Library/Application Support/Quillmar/only-power-cycle-study/samples.jsonl" below the
    // host root.
    static std::filesystem::path defaultLogURL(const platform::HostRoot& root);
    // Local midnight of the day holding `time`, in the process's time zone.
    static WallTime localStartOfDay(WallTime time);

    explicit OnlyPowerEnergyStore(Environment environment);

    const std::filesystem::path& logURL() const { return environment_.logURL; }

    // The snapshot of the calendar day holding `now`, up to `now`.
    OnlyPowerEnergySnapshot load(WallTime now) const;
    // The figures of `samples` (sorted by time) over the window, with the live capacity read.
    OnlyPowerEnergySnapshot integrate(std::vector<OnlyPowerEnergySample> samples, double observationStart,
                                      double observationEnd) const;
    // The same with the capacity given.
    static OnlyPowerEnergySnapshot integrate(std::vector<OnlyPowerEnergySample> samples, double observationStart,
                                             double observationEnd,
                                             std::optional<double> batteryMaximumCapacityPercent);

private:
    Environment environment_;
};

}  // namespace quillmar::power
