#include "Quillmar/Utilities/Common/UtilityBackendFeatureID.h"

#include <algorithm>

namespace quillmar::utilities {
namespace {

using Feature = UtilityBackendFeatureID;

struct FeatureName {
    Feature id;
    std::string_view raw;
};

// In declaration order, so an identifier's value is its index here.
constexpr std::array<FeatureName, utilityBackendFeatureCount> kFeatureNames{{
    {Feature::audioPriority, "audio-priority"},
    {Feature::audioVolume, "audio-volume"},
    {Feature::audioMicMute, "audio-mic-mute"},
    {Feature::audioBalance, "audio-balance"},
    {Feature::displayBrightness, "display-ddc-brightness"},
    {Feature::displayVolume, "display-ddc-volume"},
    {Feature::displayLayout, "display-layout"},
    {Feature::displayLivePeek, "display-live-peek"},
    {Feature::mouseNavigation, "mouse-navigation"},
    {Feature::mouseSmooth, "mouse-smooth"},
    {Feature::mouseReverse, "mouse-reverse"},
    {Feature::mouseHorizontalReverse, "mouse-horizontal-reverse"},
    {Feature::mouseTrackpadIgnore, "mouse-trackpad-ignore"},
    {Feature::mousePointer, "mouse-pointer"},
    {Feature::keyboardWindowsLayout, "keyboard-windows-layout"},
    {Feature::keyboardFastLanguage, "keyboard-fast-language"},
    {Feature::keyboardClean, "keyboard-clean"},
    {Feature::keyboardLanguageKey, "keyboard-language-key"},
    {Feature::keyboardRepeat, "keyboard-repeat"},
    {Feature::finderNewFile, "finder-new-file"},
    {Feature::finderCopyPath, "finder-copy-path"},
    {Feature::finderOpenTerminal, "finder-open-terminal"},
    {Feature::finderPathBar, "finder-path-bar"},
    {Feature::finderCommandTWindow, "finder-command-t-window"},
    {Feature::finderAutoRename, "finder-auto-rename"},
    {Feature::finderRememberSize, "finder-remember-size"},
    {Feature::finderWindowSwitcher, "finder-window-switcher"},
    {Feature::storageSafeEject, "storage-safe-eject"},
    {Feature::storageExplainer, "storage-explainer"},
    {Feature::networkPeripheralBattery, "network-peripheral-battery"},
    {Feature::networkNAS, "network-nas"},
    {Feature::networkDropLog, "network-drop-log"},
    {Feature::storageBenchmark, "storage-benchmark"},
}};

constexpr std::array<std::string_view, utilityWorkbenchCategoryCount> kCategoryNames{
    "pointer", "keyboard", "display", "audio", "finder", "system", "apps"};

}  // namespace

const std::array<UtilityBackendFeatureID, utilityBackendFeatureCount>& allUtilityBackendFeatureIDs() {
    static const auto all = [] {
        std::array<UtilityBackendFeatureID, utilityBackendFeatureCount> ids{};
        std::transform(kFeatureNames.begin(), kFeatureNames.end(), ids.begin(),
                       [](const FeatureName& name) { return name.id; });
        return ids;
    }();
    return all;
}

std::string_view rawValue(UtilityBackendFeatureID id) {
    return kFeatureNames.at(static_cast<std::size_t>(id)).raw;
}

std::optional<UtilityBackendFeatureID> utilityBackendFeatureID(std::string_view raw) {
    for (const auto& name : kFeatureNames)
        if (name.raw == raw) return name.id;
    return std::nullopt;
}

const std::array<UtilityWorkbenchCategory, utilityWorkbenchCategoryCount>& allUtilityWorkbenchCategories() {
    static constexpr std::array<UtilityWorkbenchCategory, utilityWorkbenchCategoryCount> all{
        UtilityWorkbenchCategory::pointer, UtilityWorkbenchCategory::keyboard, UtilityWorkbenchCategory::display,
        UtilityWorkbenchCategory::audio,   UtilityWorkbenchCategory::finder,   UtilityWorkbenchCategory::system,
        UtilityWorkbenchCategory::apps};
    return all;
}

std::string_view rawValue(UtilityWorkbenchCategory category) {
    return kCategoryNames.at(static_cast<std::size_t>(category));
}

std::optional<UtilityWorkbenchCategory> utilityWorkbenchCategory(std::string_view raw) {
    for (std::size_t index = 0; index < kCategoryNames.size(); ++index)
        if (kCategoryNames[index] == raw) return static_cast<UtilityWorkbenchCategory>(index);
    return std::nullopt;
}

}  // namespace quillmar::utilities
