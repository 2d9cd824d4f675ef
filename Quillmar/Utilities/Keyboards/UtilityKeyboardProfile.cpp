/*
 * Writes a keyboard profile as JSON, reads it back, and fills in settings for a profile that is
 * not yet at version 1. Reading is strict: one member of the wrong type or one unknown switch key
 * rejects the whole profile, so the caller gets nothing rather than a half-filled one. Writing
 * leaves absent optionals out, which keeps unset apart from false. Migration is a separate step
 * that works on a copy; reading does not run it.
 */
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardProfile.h"

#include "Quillmar/Utilities/Common/StoredRecords.h"

namespace quillmar::utilities::input {
namespace {

// A present member must have the right type; an absent (or null) one stays absent.
template <class T>
bool profileOptionalMember(const nlohmann::json& object, const char* key, std::optional<T>& out) {
    const auto found = object.find(key);
    // True means "not malformed" rather than "found": out keeps what it held before.
    if (found == object.end() || found->is_null()) return true;
    if constexpr (std::is_same_v<T, bool>) {
        if (!found->is_boolean()) return false;
    } else {
        // A number stored with a fraction, such as 2.0, is refused instead of being converted.
        if (!found->is_number_integer()) return false;
    }
    out = found->get<T>();
    return true;
}

template <class T>
bool profileRequiredMember(const nlohmann::json& object, const char* key, T& out) {
    std::optional<T> value;
    // A null member passes the optional check but leaves value empty, so the last test turns it
    // into a failure. The caller's field is written only on success.
    if (!object.contains(key) || !profileOptionalMember(object, key, value) || !value) return false;
    out = *value;
    return true;
}

}  // namespace

UtilityKeyboardProfile UtilityKeyboardProfile::migratingSharedSettings(const UtilityKeyboardProfile& other) const {
    UtilityKeyboardProfile result = *this;
    // Runs whatever the version is. An absent speed or delay compares unequal, so 1 and 10 give
    // true, while 1 and 15, or 1 and nothing, give false.
    if (!result.repeatBoost) result.repeatBoost = repeatSpeed == 1 && repeatDelay == 10;
    // An absent version also differs from 1 and takes this branch. This profile's own value wins,
    // then the other's, then false: homeEnd unset here and true there becomes true, but false here
    // stays false.
    if (sharedSettingsVersion != 1) {
        result.homeEnd = homeEnd ? homeEnd : other.homeEnd.value_or(false);
        result.appLanguage = appLanguage ? appLanguage : other.appLanguage.value_or(false);
        result.pressHold = pressHold ? pressHold : other.pressHold.value_or(false);
        // There is no default for this one: unset in both profiles stays unset.
        result.fastInputSourceIDs = fastInputSourceIDs ? fastInputSourceIDs : other.fastInputSourceIDs;
    }
    // With this stamp a later call skips the merge, so changes in the other profile no longer
    // reach this one.
    result.sharedSettingsVersion = 1;
    return result;
}

nlohmann::json UtilityKeyboardProfile::toJson() const {
    nlohmann::json keys = nlohmann::json::array();
    for (const auto key : fastLanguageKeys) keys.push_back(std::string(rawValue(key)));
    nlohmann::json object{
        {"fastLanguageSwitch", fastLanguageSwitch}, {"fastLanguageKeys", keys}, {"windowsLayout", windowsLayout}};
    if (macFunctionKeys) object["macFunctionKeys"] = *macFunctionKeys;
    if (repeatSpeed) object["repeatSpeed"] = *repeatSpeed;
    if (repeatDelay) object["repeatDelay"] = *repeatDelay;
    if (repeatBoost) object["repeatBoost"] = *repeatBoost;
    if (homeEnd) object["homeEnd"] = *homeEnd;
    if (appLanguage) object["appLanguage"] = *appLanguage;
    if (pressHold) object["pressHold"] = *pressHold;
    // An empty set is still written, as an empty array; only an absent one leaves the member out.
    if (fastInputSourceIDs) object["fastInputSourceIDs"] = *fastInputSourceIDs;
    if (sharedSettingsVersion) object["sharedSettingsVersion"] = *sharedSettingsVersion;
    return object;
}

std::optional<UtilityKeyboardProfile> UtilityKeyboardProfile::fromJson(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    UtilityKeyboardProfile profile;
    if (!profileRequiredMember(object, "fastLanguageSwitch", profile.fastLanguageSwitch) ||
        !profileRequiredMember(object, "windowsLayout", profile.windowsLayout))
        return std::nullopt;
    const auto keys = object.find("fastLanguageKeys");
    if (keys == object.end() || !keys->is_array()) return std::nullopt;
    for (const auto& raw : *keys) {
        if (!raw.is_string()) return std::nullopt;
        const auto key = utilityLanguageSwitchKey(raw.get<std::string>());
        if (!key) return std::nullopt;
        // A name listed twice ends up in the set once.
        profile.fastLanguageKeys.insert(*key);
    }
    if (!profileOptionalMember(object, "macFunctionKeys", profile.macFunctionKeys) ||
        !profileOptionalMember(object, "repeatSpeed", profile.repeatSpeed) ||
        !profileOptionalMember(object, "repeatDelay", profile.repeatDelay) ||
        !profileOptionalMember(object, "repeatBoost", profile.repeatBoost) ||
        !profileOptionalMember(object, "homeEnd", profile.homeEnd) ||
        !profileOptionalMember(object, "appLanguage", profile.appLanguage) ||
        !profileOptionalMember(object, "pressHold", profile.pressHold) ||
        !profileOptionalMember(object, "sharedSettingsVersion", profile.sharedSettingsVersion))
        return std::nullopt;
    if (const auto ids = object.find("fastInputSourceIDs"); ids != object.end() && !ids->is_null()) {
        const auto values = stringElements(*ids);
        if (!values) return std::nullopt;
        profile.fastInputSourceIDs = std::set<std::string>(values->begin(), values->end());
    }
    return profile;
}

}  // namespace quillmar::utilities::input
