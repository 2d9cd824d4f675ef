/*
 * Seeds the shared policy state and serves its plain readers, each of which runs one short block
 * on the configuration queue and hands back a result taken there.
 */
#include "daemon/policy/ConfiguredPolicy.h"

namespace quillmar::policy {

ConfiguredPolicy::ConfiguredPolicy(platform::DispatchQueue& configQueue) : queue_(configQueue) {
    config_.currentCurve = fancurve::FanCurveSettings::defaultBalanced();
    config_.currentCurveRight = fancurve::FanCurveSettings::defaultBalanced();
    config_.currentPresetName = fancurve::FanCurveSettings::defaultBalanced().name;
}

PolicySnapshot ConfiguredPolicy::snapshot() {
    // The lambda returns by value, so the copy is made on the queue and later changes don't reach
    // it.
    return queue_.sync([&] { return config_; });
}

FallbackState ConfiguredPolicy::fallback() {
    return queue_.sync([&] { return fallback_; });
}

std::optional<BatteryPolicyRestoreConfig> ConfiguredPolicy::oneTimeFullChargeRestore() {
    return queue_.sync([&] { return oneTimeFullChargeRestore_; });
}

bool ConfiguredPolicy::isCurrentBatteryEpoch(std::int64_t epoch) {
    // Tests equality, not order: with a current epoch of 5, both 4 and 6 give false.
    return queue_.sync([&] { return epoch == config_.batteryPolicyEpoch; });
}

}  // namespace quillmar::policy
