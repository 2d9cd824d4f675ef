/*
 * Turns a requested mode and percent into a drain target and decides, pass by pass, whether the
 * level calls for blocking input. A fixed target is judged on the current level alone, while the
 * automatic one also needs the start time kept from earlier calls. The decision is only returned;
 * the blocking flag changes through its setter or reset.
 */
#include "daemon/policy/SafetyDrain.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>

#include "daemon/policy/PolicySnapshot.h"

namespace quillmar::policy {
namespace {

constexpr int kMinTarget = 50;
constexpr int kMaxTarget = 100;
constexpr int kFixedTargets[] = {50, 60, 70, 80};

}  // namespace

int SafetyDrain::effectiveTarget(const std::optional<int>& fixedTarget) {
    return std::clamp(fixedTarget.value_or(kAutoTarget), kMinTarget, kMaxTarget);
}

std::optional<int> SafetyDrain::normalizedTarget(const std::string& mode, std::optional<int> percent) {
    auto begin = mode.begin();
    auto end = mode.end();
    while (begin != end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    while (end != begin && std::isspace(static_cast<unsigned char>(*(end - 1)))) --end;
    std::string m(begin, end);
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
    if (m == "auto" || m == "charge_limit" || m == "follow_charge_limit") return std::nullopt;
    if (!percent) return std::nullopt;
    // Halves round away from zero, so 75 becomes 80 and 45 becomes 50, while 85 becomes 90 and
    // matches no target.
    const long long rounded = std::llround(static_cast<double>(*percent) / 10.0) * 10;
    for (const int target : kFixedTargets) {
        if (rounded == target) return target;
    }
    return std::nullopt;
}

bool SafetyDrain::shouldActivate(const PolicySnapshot& config, int level, platform::Clock::WallTime at) {
    const bool enabled = config.safetyDrainEnabled;
    if (config.safetyDrainTargetPercent) {
        if (enabled && level > effectiveTarget(config.safetyDrainTargetPercent)) return true;
        autoAboveTargetSince_.reset();
        return false;
    }
    if (enabled && level > kAutoTarget) {
        // Set only on the first pass above 80, which therefore measures 0 s and returns false; one
        // pass at 80 or below restarts the wait.
        if (!autoAboveTargetSince_) autoAboveTargetSince_ = at;
        return std::chrono::duration<double>(at - *autoAboveTargetSince_).count() >= kAutoHoldSeconds;
    }
    autoAboveTargetSince_.reset();
    return false;
}

void SafetyDrain::reset() {
    autoAboveTargetSince_.reset();
    blocking_ = false;
}

}  // namespace quillmar::policy
