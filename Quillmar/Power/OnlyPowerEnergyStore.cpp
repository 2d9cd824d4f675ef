/*
 * Turns the study file into one day's figures. load() sorts the rows by time, cuts them to the
 * window from the day's start to now and hands them to integrate(), whose member form fetches the
 * live capacity and whose static form does the arithmetic. That arithmetic treats neighbouring
 * rows as intervals and weights readings by their length, so it needs rows in time order.
 */
#include "Quillmar/Power/OnlyPowerEnergyStore.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <utility>

namespace quillmar::power {
namespace {

double secondsOf(OnlyPowerEnergyStore::WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// A ?? B: the first value that is there.
template <class T>
std::optional<T> either(const std::optional<T>& first, const std::optional<T>& second) {
    return first ? first : second;
}

}  // namespace

std::filesystem::path OnlyPowerEnergyStore::defaultLogURL(const platform::HostRoot& root) {
    return root.resolve("~/Library/Application Support/Quillmar/only-power-cycle-study/samples.jsonl");
}

// Zeroes the clock fields of the local time and lets mktime convert them back. If either
// conversion fails, the time itself is returned.
OnlyPowerEnergyStore::WallTime OnlyPowerEnergyStore::localStartOfDay(WallTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    if (!::localtime_r(&seconds, &local)) return time;
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;  // midnight may fall on the other side of a daylight-saving change
    const std::time_t midnight = std::mktime(&local);
    if (midnight == static_cast<std::time_t>(-1)) return time;
    return std::chrono::system_clock::from_time_t(midnight);
}

OnlyPowerEnergyStore::OnlyPowerEnergyStore(Environment environment) : environment_(std::move(environment)) {}

OnlyPowerEnergySnapshot OnlyPowerEnergyStore::load(WallTime now) const {
    const auto file = JsonLinesFile::read(environment_.logURL, environment_.limits);
    if (file.status != JsonLinesFile::Status::read) return {};

    std::vector<OnlyPowerEnergySample> samples;
    for (const auto& line : file.values)
        if (auto sample = OnlyPowerEnergySample::fromJson(line)) samples.push_back(std::move(*sample));
    // A stable sort keeps file order among rows with equal times, so the one written last counts
    // as the newest.
    std::stable_sort(samples.begin(), samples.end(),
                     [](const auto& a, const auto& b) { return a.epochSeconds < b.epochSeconds; });

    const double dayStart = secondsOf(environment_.startOfDay(now));
    const double end = secondsOf(now);
    // Both ends of the window are included. Dropping rows later than now keeps the age of the
    // newest row from being negative.
    std::erase_if(samples,
                  [&](const auto& sample) { return sample.epochSeconds < dayStart || sample.epochSeconds > end; });
    return integrate(std::move(samples), dayStart, end);
}

OnlyPowerEnergySnapshot OnlyPowerEnergyStore::integrate(std::vector<OnlyPowerEnergySample> samples,
                                                        double observationStart, double observationEnd) const {
    // Calling an empty std::function throws, so a reader that was not set counts as no capacity.
    const auto capacity =
        environment_.batteryMaximumCapacityPercent ? environment_.batteryMaximumCapacityPercent() : std::nullopt;
    return integrate(std::move(samples), observationStart, observationEnd, capacity);
}

OnlyPowerEnergySnapshot OnlyPowerEnergyStore::integrate(std::vector<OnlyPowerEnergySample> samples,
                                                        double observationStart, double observationEnd,
                                                        std::optional<double> batteryMaximumCapacityPercent) {
    OnlyPowerEnergySnapshot snapshot;
    if (!samples.empty() && observationEnd - samples.back().epochSeconds <= currentPowerMaxAgeSeconds)
        snapshot.currentPowerWatts = samples.back().systemPowerWatts;
    // Later rows overwrite earlier ones, but a row without a count does not: 210, 211, empty gives
    // 211.
    for (const auto& sample : samples)
        if (sample.cycleCount) snapshot.cycleCount = sample.cycleCount;

    double poweredHours = 0;
    double dischargedMAh = 0;
    double capacitySeconds = 0;
    double capacitySum = 0;
    for (std::size_t index = 1; index < samples.size(); ++index) {
        const auto& previous = samples[index - 1];
        const auto& next = samples[index];
        // Rows at 0, 60 and 400 s give one interval of 60 s; the next, 340 s, is over the limit.
        const double dt = next.epochSeconds - previous.epochSeconds;
        // Gaps, repeated and disordered times add nothing.
        if (!(dt > 0 && dt <= maxPairSeconds)) continue;
        const double hours = dt / 3600;

        if (previous.phase == "only_power" && next.phase == previous.phase && previous.policyVerified == true &&
            next.policyVerified == true)
            snapshot.policyVerifiedHours += hours;

        // The previous sample's power counts even when negative, and then the pair adds no energy.
        if (const auto power = either(previous.systemPowerWatts, next.systemPowerWatts); power && *power >= 0) {
            // 12 W over 60 s adds 0.2 Wh. Only these hours divide the average, so intervals
            // without a power reading do not lower it.
            snapshot.systemEnergyWh += hours * *power;
            poweredHours += hours;
        }
        snapshot.coveredHours += hours;

        const auto current = either(previous.instantAmperageMA, next.instantAmperageMA);
        // Energy and covered time added above stay; only the current and capacity figures skip
        // this pair.
        if (!current) continue;
        // An unknown charging state still lets a discharge count, while the adapter branch asks
        // for a definite false.
        if (previous.isCharging != true) {
            if (*current < -idleCurrentMA) {
                snapshot.batteryUseHours += hours;
                // Missing or positive watts add no Wh, yet the charge still counts from the
                // current. At -6 W and -500 mA, 60 s adds 0.1 Wh and about 8.3 mAh.
                const double batteryWatts = either(previous.batteryPowerWatts, next.batteryPowerWatts).value_or(0.0);
                snapshot.batteryDischargeWh += hours * std::max(0.0, -batteryWatts);
                dischargedMAh += hours * static_cast<double>(-*current);
            } else if (previous.isCharging == false && previous.externalConnected == true &&
                       std::abs(static_cast<double>(*current)) <= idleCurrentMA) {
                snapshot.adapterOnlyHours += hours;
            }
        }
        // Weighting by seconds gives a mean capacity over time; values below 1 are left out so
        // they cannot distort the divisor.
        if (const auto capacity = either(previous.rawMaxCapacityMAh, next.rawMaxCapacityMAh);
            capacity && *capacity >= 1) {
            capacitySeconds += dt;
            capacitySum += dt * static_cast<double>(*capacity);
        }
    }

    if (poweredHours > 0) snapshot.averagePowerWatts = snapshot.systemEnergyWh / poweredHours;
    // 2500 mAh drawn against a mean capacity of 5000 mAh gives 0.5 cycles.
    if (capacitySeconds > 0 && capacitySum / capacitySeconds > 0)
        snapshot.observedEFC = dischargedMAh / (capacitySum / capacitySeconds);
    // The peak looks at single rows, so a row beside a gap can set it without belonging to a
    // counted interval.
    for (const auto& sample : samples) {
        const auto power = sample.systemPowerWatts;
        if (power && *power >= 0 && (!snapshot.peakPowerWatts || *power > *snapshot.peakPowerWatts))
            snapshot.peakPowerWatts = power;
    }
    snapshot.batteryMaximumCapacityPercent = batteryMaximumCapacityPercent;
    snapshot.elapsedHours = std::max(0.0, observationEnd - observationStart) / 3600;
    // Moved last, because the loops above still read the rows.
    snapshot.samples = std::move(samples);
    return snapshot;
}

}  // namespace quillmar::power
