#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Common/UtilityLanguageSwitchKey.h"

namespace quillmar::utilities::input {

// The key remapping one physical keyboard asks for, on each of its HID services.
struct UtilityKeyboardMappingTarget {
    std::vector<std::uint64_t> serviceIDs;
    std::set<UtilityLanguageSwitchKey> keys;  // remapped to the language key
    bool windowsLayout = false;               // Option and Command swapped
    bool macFunctionKeys = false;             // F1 to F12 act as the printed media and system keys

    bool operator==(const UtilityKeyboardMappingTarget&) const = default;
};

// The input features one owner wants, and (merged over every owner) what the one input runtime
// runs. A plain value compared field by field; the default value is the empty configuration.
struct UtilityInputRuntimeConfiguration {
    bool mouseNavigation = false;
    bool smoothScrolling = false;
    double smoothDistanceOffset = 0;
    bool reverseScrolling = false;
    bool reverseHorizontalScrolling = false;
    bool keyboardCleaning = false;
    bool appLanguage = false;
    bool homeEnd = false;
    bool finderAutoRename = false;
    bool finderRemembersWindowSize = false;
    bool windowSwitcher = false;
    bool finderCommandTOpensWindow = false;
    bool fastLanguageSwitch = false;
    std::set<UtilityLanguageSwitchKey> fastLanguageKeys;  // watched by the tap
    std::vector<UtilityKeyboardMappingTarget> keyboardMappings;
    // What an owner associates with fast switching; never part of the merged record.
    std::optional<std::set<std::string>> fastInputSourceIDs;
    std::optional<UtilityLanguageSwitchKey> languageSwitchKey;

    bool operator==(const UtilityInputRuntimeConfiguration&) const = default;

    // Whether starting it needs the process to be trusted for input.
    bool needsAccessibility() const;
    // Whether it needs the event tap (appLanguage and the window-size memory alone do not).
    bool needsEventTap() const;
    // Right Command is a language key: chosen as the switch key or among the watched keys.
    bool rightCommandIsLanguageKey() const;
};

// The one record the runtime runs for these owners' configurations (keyed by owner, folded in
// ascending owner order): switches or-ed, the last smooth scroller's distance, each owner's
// key remappings with only Caps Lock kept as a language key and only while that owner switches
// fast, Function and Right Command only as watched keys, Right Command the only switch key.
UtilityInputRuntimeConfiguration mergedConfiguration(
    const std::map<std::string, UtilityInputRuntimeConfiguration>& configurations);

}  // namespace quillmar::utilities::input
