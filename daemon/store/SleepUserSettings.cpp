/*
 * Converts the sleep settings to and from JSON, with camelCase keys for the settings file and
 * snake_case keys for the dictionary form.
 */
#include "daemon/store/SleepUserSettings.h"

#include "shared/Json/JsonFieldReader.h"

namespace quillmar::store {

nlohmann::json SleepUserSettings::toFileJson() const {
    return {{"systemSleepDisabled", systemSleepDisabled}, {"batteryCutoffPercent", batteryCutoffPercent}};
}

std::optional<SleepUserSettings> SleepUserSettings::fromFileJson(const nlohmann::json& value, const std::string& path,
                                                                 std::string* error) {
    shared::JsonFieldReader reader(value, path);
    // A default-constructed instance supplies the fallbacks, so the defaults stay defined in the
    // struct alone: a file without batteryCutoffPercent yields 30, and one without
    // systemSleepDisabled yields false.
    SleepUserSettings defaults;
    SleepUserSettings sleep;
    sleep.systemSleepDisabled = reader.optionalBool("systemSleepDisabled").value_or(defaults.systemSleepDisabled);
    sleep.batteryCutoffPercent = reader.optionalInteger("batteryCutoffPercent").value_or(defaults.batteryCutoffPercent);
    return reader.finish(sleep, error);
}

nlohmann::json SleepUserSettings::toDictionary() const {
    return {{"system_sleep_disabled", systemSleepDisabled}, {"battery_cutoff_percent", batteryCutoffPercent}};
}

}  // namespace quillmar::store
