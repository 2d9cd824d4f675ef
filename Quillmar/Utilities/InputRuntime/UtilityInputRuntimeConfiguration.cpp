/*
 * Folds the configurations of several owners into the one record the runtime runs, and works out
 * from a record's fields whether it needs the accessibility permission or the event tap. Both
 * questions share one test, so whatever needs the tap needs the permission too. That test and the
 * merge's switch table are separate lists: a new switch missing from the table would be dropped in
 * the merge, and one missing from the test would not bring up the tap.
 */
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeConfiguration.h"

#include <array>

namespace quillmar::utilities::input {

namespace {

// Key remappings are not looked at, so a record holding nothing but keyboardMappings needs neither
// the tap nor the permission.
bool anyTapSwitch(const UtilityInputRuntimeConfiguration& c) {
    return c.mouseNavigation || c.smoothScrolling || c.reverseScrolling || c.reverseHorizontalScrolling ||
           c.keyboardCleaning || c.homeEnd || c.finderAutoRename || c.windowSwitcher || c.finderCommandTOpensWindow ||
           c.fastLanguageSwitch || c.languageSwitchKey.has_value() || !c.fastLanguageKeys.empty();
}

using Configuration = UtilityInputRuntimeConfiguration;

// The switches an owner turns on for every owner: or-ed when the configurations are merged.
constexpr std::array<bool Configuration::*, 12> kSwitches{
    &Configuration::mouseNavigation,
    &Configuration::smoothScrolling,
    &Configuration::reverseScrolling,
    &Configuration::reverseHorizontalScrolling,
    &Configuration::keyboardCleaning,
    &Configuration::appLanguage,
    &Configuration::homeEnd,
    &Configuration::finderAutoRename,
    &Configuration::finderRemembersWindowSize,
    &Configuration::windowSwitcher,
    &Configuration::finderCommandTOpensWindow,
    &Configuration::fastLanguageSwitch,
};

}  // namespace

bool UtilityInputRuntimeConfiguration::needsAccessibility() const {
    return anyTapSwitch(*this) || finderRemembersWindowSize;
}

bool UtilityInputRuntimeConfiguration::needsEventTap() const {
    return anyTapSwitch(*this);
}

bool UtilityInputRuntimeConfiguration::rightCommandIsLanguageKey() const {
    return languageSwitchKey == UtilityLanguageSwitchKey::rightCommand ||
           fastLanguageKeys.contains(UtilityLanguageSwitchKey::rightCommand);
}

UtilityInputRuntimeConfiguration mergedConfiguration(
    const std::map<std::string, UtilityInputRuntimeConfiguration>& configurations) {
    UtilityInputRuntimeConfiguration merged;
    // std::map orders its keys by plain byte comparison, which for UTF-8 is Unicode order.
    for (const auto& [owner, c] : configurations) {
        for (const auto flag : kSwitches) merged.*flag |= c.*flag;
        // An owner without smooth scrolling leaves the distance alone: offsets 1 (smooth) and then
        // 2 (not smooth) merge to 1.
        if (c.smoothScrolling) merged.smoothDistanceOffset = c.smoothDistanceOffset;
        for (const auto& target : c.keyboardMappings) {
            UtilityKeyboardMappingTarget copy = target;
            // Only the language keys are filtered. The target is pushed even when none is left, so
            // its service IDs, layout swap and function-key choice survive.
            copy.keys.clear();
            // Caps Lock reaches the runtime only as a remapped key, and only for a fast switcher.
            if (c.fastLanguageSwitch && target.keys.contains(UtilityLanguageSwitchKey::capsLock))
                copy.keys.insert(UtilityLanguageSwitchKey::capsLock);
            merged.keyboardMappings.push_back(std::move(copy));
        }
        // Caps Lock is dropped here because it travels in the remappings above.
        for (auto key : c.fastLanguageKeys)
            if (key == UtilityLanguageSwitchKey::rightCommand || key == UtilityLanguageSwitchKey::function)
                merged.fastLanguageKeys.insert(key);
        if (c.languageSwitchKey == UtilityLanguageSwitchKey::rightCommand)
            merged.languageSwitchKey = UtilityLanguageSwitchKey::rightCommand;
    }
    return merged;
}

}  // namespace quillmar::utilities::input
