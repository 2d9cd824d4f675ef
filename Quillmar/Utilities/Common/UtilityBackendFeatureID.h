#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::utilities {

// Every utility of the workbench, by the name under which its switch is stored, its status is
// shown and its operations are journalled. The declaration order is the order every walk over
// all of them uses; the names are persisted, so they never change.
enum class UtilityBackendFeatureID {
    audioPriority,
    audioVolume,
    audioMicMute,
    audioBalance,
    displayBrightness,
    displayVolume,
    displayLayout,
    displayLivePeek,
    mouseNavigation,
    mouseSmooth,
    mouseReverse,
    mouseHorizontalReverse,
    mouseTrackpadIgnore,
    mousePointer,
    keyboardWindowsLayout,
    keyboardFastLanguage,
    keyboardClean,
    keyboardLanguageKey,
    keyboardRepeat,
    finderNewFile,
    finderCopyPath,
    finderOpenTerminal,
    finderPathBar,
    finderCommandTWindow,
    finderAutoRename,
    finderRememberSize,
    finderWindowSwitcher,
    storageSafeEject,
    storageExplainer,
    networkPeripheralBattery,
    networkNAS,
    networkDropLog,
    storageBenchmark,
};

inline constexpr std::size_t utilityBackendFeatureCount = 33;

// All identifiers in declaration order.
const std::array<UtilityBackendFeatureID, utilityBackendFeatureCount>& allUtilityBackendFeatureIDs();
std::string_view rawValue(UtilityBackendFeatureID id);
// An exact, case-sensitive match against the stored names; anything else names no feature.
std::optional<UtilityBackendFeatureID> utilityBackendFeatureID(std::string_view raw);

// The sections of the workbench page, in the page's order; stored by their case names.
enum class UtilityWorkbenchCategory { pointer, keyboard, display, audio, finder, system, apps };

inline constexpr std::size_t utilityWorkbenchCategoryCount = 7;

const std::array<UtilityWorkbenchCategory, utilityWorkbenchCategoryCount>& allUtilityWorkbenchCategories();
std::string_view rawValue(UtilityWorkbenchCategory category);
std::optional<UtilityWorkbenchCategory> utilityWorkbenchCategory(std::string_view raw);

// Hashes through the stored name, so a map keyed by identifiers orders its buckets as one
// keyed by names would.
struct UtilityBackendFeatureIDHash {
    std::size_t operator()(UtilityBackendFeatureID id) const { return std::hash<std::string_view>{}(rawValue(id)); }
};
struct UtilityWorkbenchCategoryHash {
    std::size_t operator()(UtilityWorkbenchCategory category) const {
        return std::hash<std::string_view>{}(rawValue(category));
    }
};

}  // namespace quillmar::utilities
