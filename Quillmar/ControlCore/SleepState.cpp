/*
 * Loads the sleep settings from the defaults at construction and keeps them stored as they change.
 * The published properties are tied to their keys by the binding, while two intents are plain
 * fields whose setters write the store themselves. Daemon settings go through the same properties,
 * and a cut-off from either source is snapped to a fixed step before it is set.
 */
#include "Quillmar/ControlCore/SleepState.h"

#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::controlcore {

// Binding comes before restoring, so a value set during the restore, such as a snapped cut-off or
// a defaulted prevent-sleep intent, is stored through its property.
SleepState::SleepState(platform::DefaultsStore& defaults) : binding_(defaults) {
    forEachPlainSetting([this](auto& property, const char* key) { binding_.bind(property, key); });
    binding_.bind(sleepBatteryCutoffPercent, "sleepBatteryCutoffPercent");
    binding_.bind(virtualClamshellBatteryCutoffPercent, "virtualClamshellBatteryCutoffPercent");
    binding_.bind(userIntendedDarkKeepAliveEnabled, "darkKeepAliveUserIntentEnabled");
    restoreStoredSettings();
}

void SleepState::restoreStoredSettings() {
    auto& defaults = binding_.defaults();
    if (defaults.boolean("quillmar.safeSleepDefaultMigration.v1") != true)
        defaults.setBoolean("quillmar.safeSleepDefaultMigration.v1", true);

    // Must run before the intents are restored, because their fallbacks read the effective values
    // set here.
    forEachPlainSetting([this](auto& property, const char* key) { binding_.restore(property, key); });
    if (auto stored = defaults.value("sleepBatteryCutoffPercent"))
        sleepBatteryCutoffPercent.set(normalizedBatteryInterlockPercent(DefaultsBinding::storedInteger(*stored)));
    if (auto stored = defaults.value("virtualClamshellBatteryCutoffPercent"))
        virtualClamshellBatteryCutoffPercent.set(
            normalizedBatteryInterlockPercent(DefaultsBinding::storedInteger(*stored)));

    // An intent never stored starts from what is in effect; only the prevent-sleep one is
    // written back, through its property.
    if (auto stored = defaults.value("darkKeepAliveUserIntentEnabled"))
        userIntendedDarkKeepAliveEnabled.set(DefaultsBinding::storedBool(*stored));
    else
        userIntendedDarkKeepAliveEnabled.set(darkKeepAliveEnabled);
    auto storedIntent = defaults.value("virtualDisplayUserIntentEnabled");
    // The fallback leaves the key unwritten, so each start derives the intent afresh until the
    // setter has stored one.
    userIntendedVirtualDisplayEnabled_ =
        storedIntent ? DefaultsBinding::storedBool(*storedIntent) : virtualDisplayEnabled.value();
    storedIntent = defaults.value("lockOnLidOpenUserIntentEnabled");
    userIntendedLockOnLidOpenEnabled_ =
        storedIntent ? DefaultsBinding::storedBool(*storedIntent) : lockOnLidOpenEnabled.value();
}

void SleepState::setUserIntendedVirtualDisplayEnabled(bool enabled) {
    userIntendedVirtualDisplayEnabled_ = enabled;
    binding_.defaults().setBoolean("virtualDisplayUserIntentEnabled", enabled);
}

void SleepState::setUserIntendedLockOnLidOpenEnabled(bool enabled) {
    userIntendedLockOnLidOpenEnabled_ = enabled;
    binding_.defaults().setBoolean("lockOnLidOpenUserIntentEnabled", enabled);
}

void SleepState::syncFromDaemonSettings(const nlohmann::json& sleep) {
    // A field absent from the section leaves its properties unchanged.
    if (auto disabled = shared::ReplyFields::boolean(sleep, "system_sleep_disabled")) {
        userIntendedDarkKeepAliveEnabled.set(*disabled);
        darkKeepAliveEnabled.set(*disabled);
    }
    if (auto cutoff = shared::ReplyFields::integer(sleep, "battery_cutoff_percent")) {
        // One daemon cut-off replaces both features' values, even where they differed.
        const auto snapped = normalizedBatteryInterlockPercent(*cutoff);
        sleepBatteryCutoffPercent.set(snapped);
        virtualClamshellBatteryCutoffPercent.set(snapped);
    }
}

bool SleepState::hasLegacyUserDefaults() const {
    // Presence counts, not value: a key stored as false still gives true.
    for (const char* key :
         {"darkKeepAliveEnabled", "displayKeepAliveEnabled", "virtualDisplayEnabled", "lockOnLidOpenEnabled"})
        if (binding_.defaults().contains(key)) return true;
    return false;
}

std::int64_t SleepState::normalizedBatteryInterlockPercent(std::int64_t percent) {
    constexpr std::int64_t steps[] = {20, 30, 40, 50, 60, 70, 80};
    std::int64_t best = steps[0];
    // Distances in unsigned arithmetic so that no stored integer can overflow them.
    auto distance = [percent](std::int64_t step) {
        return percent >= step ? static_cast<std::uint64_t>(percent) - static_cast<std::uint64_t>(step)
                               : static_cast<std::uint64_t>(step) - static_cast<std::uint64_t>(percent);
    };
    for (auto step : steps) {
        if (step == percent) return step;
        // Strictly less keeps the lower step on a tie: 25 is 5 away from both 20 and 30 and gives
        // 20, while 26 gives 30. Out-of-range input lands on an end, so 0 gives 20 and 100 gives
        // 80.
        if (distance(step) < distance(best)) best = step;
    }
    return best;
}

}  // namespace quillmar::controlcore
