#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Every utility of the workbench, by the name under which its switch is stored, its status is
// shown and its operations are journalled. The order is the order every walk over all of them
// uses; the names are persisted, so they never change. A new area adds its features at the end.
#define QUILLMAR_UTILITY_FEATURES(X)                          \
    X(audioPriority, "audio-priority")                        \
    X(audioVolume, "audio-volume")                            \
    X(audioMicMute, "audio-mic-mute")                         \
    X(audioBalance, "audio-balance")                          \
    X(displayBrightness, "display-ddc-brightness")            \
    X(displayVolume, "display-ddc-volume")                    \
    X(displayLayout, "display-layout")                        \
    X(displayLivePeek, "display-live-peek")                   \
    X(mouseNavigation, "mouse-navigation")                    \
    X(mouseSmooth, "mouse-smooth")                            \
    X(mouseReverse, "mouse-reverse")                          \
    X(mouseHorizontalReverse, "mouse-horizontal-reverse")     \
    X(mouseTrackpadIgnore, "mouse-trackpad-ignore")           \
    X(mousePointer, "mouse-pointer")                          \
    X(keyboardWindowsLayout, "keyboard-windows-layout")       \
    X(keyboardFastLanguage, "keyboard-fast-language")         \
    X(keyboardClean, "keyboard-clean")                        \
    X(keyboardLanguageKey, "keyboard-language-key")           \
    X(keyboardRepeat, "keyboard-repeat")                      \
    X(finderNewFile, "finder-new-file")                       \
    X(finderCopyPath, "finder-copy-path")                     \
    X(finderOpenTerminal, "finder-open-terminal")             \
    X(finderPathBar, "finder-path-bar")                       \
    X(finderCommandTWindow, "finder-command-t-window")        \
    X(finderAutoRename, "finder-auto-rename")                 \
    X(finderRememberSize, "finder-remember-size")             \
    X(finderWindowSwitcher, "finder-window-switcher")         \
    X(storageSafeEject, "storage-safe-eject")                 \
    X(storageExplainer, "storage-explainer")                  \
    X(networkPeripheralBattery, "network-peripheral-battery") \
    X(networkNAS, "network-nas")                              \
    X(networkDropLog, "network-drop-log")                     \
    X(storageBenchmark, "storage-benchmark")

namespace quillmar::utilities {

enum class UtilityBackendFeatureID {
#define QUILLMAR_UTILITY_FEATURE_ID(id, name) id,
    QUILLMAR_UTILITY_FEATURES(QUILLMAR_UTILITY_FEATURE_ID)
#undef QUILLMAR_UTILITY_FEATURE_ID
};

#define QUILLMAR_UTILITY_FEATURE_ONE(id, name) +1
inline constexpr std::size_t utilityBackendFeatureCount = 0 QUILLMAR_UTILITY_FEATURES(QUILLMAR_UTILITY_FEATURE_ONE);
#undef QUILLMAR_UTILITY_FEATURE_ONE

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
