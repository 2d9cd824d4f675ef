#include "Quillmar/Power/PowerPageModel.h"

namespace quillmar::power {

PowerPageModel::PowerPageModel(Collaborators collaborators)
    : drain_(collaborators.daemon, collaborators.mainQueue),
      battery_({.intent = collaborators.intent,
                .capabilities = collaborators.capabilities,
                .daemon = collaborators.daemon,
                .mainQueue = collaborators.mainQueue,
                .drain = drain_}),
      alerts_(collaborators.daemon, collaborators.capabilities) {}

void PowerPageModel::pageShown() {
    battery_.primePowerControlsFromStoredSettings();
    battery_.syncPowerReadback();
    drain_.pollSafetyDrainState();
    drain_.start();
    alerts_.load();
}

void PowerPageModel::pageHidden() {
    drain_.stop();
}

bool PowerPageModel::isFeatureOn(PowerFeature feature) const {
    if (feature == PowerFeature::availabilityAlert) return alerts_.isEnabled();
    return battery_.isFeatureOn(feature);
}

void PowerPageModel::handleFeatureToggle(PowerFeature feature, bool isOn) {
    if (feature == PowerFeature::availabilityAlert) {
        alerts_.handleRowToggle(isOn);
        return;
    }
    battery_.setFeature(feature, isOn);
}

void PowerPageModel::selectSafetyDrainTarget(std::optional<std::int64_t> target) {
    if (battery_.selectSafetyDrainTarget(target)) safetyDrainTargetPickerPresented_ = false;
}

}  // namespace quillmar::power
