#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeConfiguration.h"

namespace quillmar::utilities::input {

namespace {

bool anyTapSwitch(const UtilityInputRuntimeConfiguration& c) {
    return c.mouseNavigation || c.smoothScrolling || c.reverseScrolling || c.reverseHorizontalScrolling ||
           c.keyboardCleaning || c.homeEnd || c.finderAutoRename || c.windowSwitcher || c.finderCommandTOpensWindow ||
           c.fastLanguageSwitch || c.languageSwitchKey.has_value() || !c.fastLanguageKeys.empty();
}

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
        merged.mouseNavigation |= c.mouseNavigation;
        merged.smoothScrolling |= c.smoothScrolling;
        merged.reverseScrolling |= c.reverseScrolling;
        merged.reverseHorizontalScrolling |= c.reverseHorizontalScrolling;
        merged.keyboardCleaning |= c.keyboardCleaning;
        merged.appLanguage |= c.appLanguage;
        merged.homeEnd |= c.homeEnd;
        merged.finderAutoRename |= c.finderAutoRename;
        merged.finderRemembersWindowSize |= c.finderRemembersWindowSize;
        merged.windowSwitcher |= c.windowSwitcher;
        merged.finderCommandTOpensWindow |= c.finderCommandTOpensWindow;
        merged.fastLanguageSwitch |= c.fastLanguageSwitch;
        if (c.smoothScrolling) merged.smoothDistanceOffset = c.smoothDistanceOffset;
        for (const auto& target : c.keyboardMappings) {
            UtilityKeyboardMappingTarget copy = target;
            copy.keys.clear();
            // Caps Lock reaches the runtime only as a remapped key, and only for a fast switcher.
            if (c.fastLanguageSwitch && target.keys.contains(UtilityLanguageSwitchKey::capsLock))
                copy.keys.insert(UtilityLanguageSwitchKey::capsLock);
            merged.keyboardMappings.push_back(std::move(copy));
        }
        for (auto key : c.fastLanguageKeys)
            if (key == UtilityLanguageSwitchKey::rightCommand || key == UtilityLanguageSwitchKey::function)
                merged.fastLanguageKeys.insert(key);
        if (c.languageSwitchKey == UtilityLanguageSwitchKey::rightCommand)
            merged.languageSwitchKey = UtilityLanguageSwitchKey::rightCommand;
    }
    return merged;
}

}  // namespace quillmar::utilities::input
