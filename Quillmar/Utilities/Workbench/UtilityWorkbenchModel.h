#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/Common/UtilityBackendFeatureID.h"
#include "Quillmar/Utilities/Common/UtilityLanguageSwitchKey.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchCatalogue.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::workbench {

using utilities::UtilityBackendFeatureID;

// Everything the workbench model works with; all of it outlives the model. The four work
// queues are serial.
struct UtilityWorkbenchEnvironment {
    platform::DispatchQueue& mainQueue;
    platform::DefaultsStore& defaults;
    const l10n::Localizer& localizer;
    // The language stored under "selectedLanguage"; empty when none is stored.
    std::function<std::string()> selectedLanguage;
    utilities::UtilityActivityLog& activityLog;
    platform::DispatchQueue& audioWorkQueue;
    platform::DispatchQueue& displayWorkQueue;
    platform::DispatchQueue& readWorkQueue;
    platform::DispatchQueue& lifecycleWorkQueue;
};

// The state of every workbench utility and the one way its switches change. Lives on the main
// queue: every field is read and written there, and work that touches the system runs on one of
// the serial work queues and comes back to the main queue, where a per-feature generation
// decides whether its result is still wanted.
class UtilityWorkbenchModel {
public:
    using FeatureMap = std::map<UtilityBackendFeatureID, bool>;
    using TextMap = std::map<UtilityBackendFeatureID, std::string>;
    using FeatureSet = std::set<UtilityBackendFeatureID>;

    static constexpr std::string_view togglesKey = "utility.workbench.toggles.v1";
    static constexpr std::string_view languageKeyKey = "utility.workbench.language-key.v1";
    static constexpr std::string_view peripheralSelectionKey = "utility.workbench.peripheral-selection.v1";
    static constexpr std::string_view fastLanguageKeysKey = "utility.workbench.fast-language-keys.v1";
    static constexpr std::string_view fastInputSourcesKey = "utility.workbench.fast-input-sources.v1";
    static constexpr std::string_view obsoleteProfileGuardKey = "display.profile-guard.enabled.v1";

    // Runs the creation sequence: loads what was stored, drops what no longer applies and
    // seeds the status of every switch row.
    explicit UtilityWorkbenchModel(UtilityWorkbenchEnvironment environment);

    UtilityWorkbenchModel(const UtilityWorkbenchModel&) = delete;
    UtilityWorkbenchModel& operator=(const UtilityWorkbenchModel&) = delete;

    static const FeatureIDSet& runtimeFeatureIDs() { return workbench::runtimeFeatureIDs(); }
    static const FeatureIDSet& keyboardProfileFeatureIDs() { return workbench::keyboardProfileFeatureIDs(); }

    // The catalogue in the stored language, built afresh on every read.
    std::vector<UtilityWorkbenchFeature> features() const { return catalogue_.features(); }

    // Published state.
    const base::Published<FeatureMap>& toggles() const { return toggles_; }
    const base::Published<TextMap>& status() const { return status_; }
    const base::Published<TextMap>& statusErrors() const { return statusErrors_; }
    const base::Published<FeatureSet>& busyFeatureIDs() const { return busyFeatureIDs_; }
    const base::Published<utilities::UtilityLanguageSwitchKey>& languageKey() const { return languageKey_; }
    const base::Published<std::set<utilities::UtilityLanguageSwitchKey>>& fastLanguageKeys() const {
        return fastLanguageKeys_;
    }
    const base::Published<std::optional<std::set<std::string>>>& fastInputSourceIDs() const {
        return fastInputSourceIDs_;
    }
    const base::Published<std::set<std::string>>& selectedPeripheralIDs() const { return selectedPeripheralIDs_; }
    const base::Published<bool>& displayLayoutBusy() const { return displayLayoutBusy_; }
    const base::Published<int>& repeatSpeed() const { return repeatSpeed_; }
    const base::Published<int>& repeatDelay() const { return repeatDelay_; }
    const base::Published<double>& pointerSpeed() const { return pointerSpeed_; }
    const base::Published<double>& scrollSpeed() const { return scrollSpeed_; }
    const base::Published<double>& smoothDistanceOffset() const { return smoothDistanceOffset_; }
    const base::Published<double>& audioBalance() const { return audioBalance_; }

    bool hasStoredPeripheralSelection() const { return hasStoredPeripheralSelection_; }
    const std::map<UtilityBackendFeatureID, std::uint64_t>& operationGenerations() const {
        return operationGenerations_;
    }

    // A switch as its row shows it: off when it has no entry.
    bool isOn(UtilityBackendFeatureID id) const;
    // An operation of the feature is in flight (for the display layout, also while a layout
    // operation runs).
    bool isBusy(UtilityBackendFeatureID id) const;

    // Writes every switch under "utility.workbench.toggles.v1".
    void saveToggles();
    // Shows a status text; a feature's error mark goes as soon as it shows any other text.
    void setStatus(UtilityBackendFeatureID id, std::string text);
    // Marks the feature as failed with that message.
    void reportStatusError(UtilityBackendFeatureID id, std::string message);

private:
    std::string text(std::string_view key) const;
    void loadState();
    void setToggleValue(UtilityBackendFeatureID id, bool value);
    void pruneStatusErrors();

    UtilityWorkbenchEnvironment env_;
    UtilityWorkbenchCatalogue catalogue_;

    base::Published<FeatureMap> toggles_{{}};
    base::Published<TextMap> statusErrors_{{}};
    base::Published<TextMap> status_{{}};
    base::Published<double> audioBalance_{0.5};
    base::Published<int> repeatSpeed_{2};
    base::Published<int> repeatDelay_{15};
    base::Published<double> pointerSpeed_{0};
    base::Published<double> scrollSpeed_{0.5};
    base::Published<double> smoothDistanceOffset_{0};
    base::Published<utilities::UtilityLanguageSwitchKey> languageKey_{utilities::UtilityLanguageSwitchKey::function};
    base::Published<bool> displayLayoutBusy_{false};
    base::Published<std::set<std::string>> selectedPeripheralIDs_{{}};
    base::Published<FeatureSet> busyFeatureIDs_{{}};
    base::Published<std::set<utilities::UtilityLanguageSwitchKey>> fastLanguageKeys_{{}};
    base::Published<std::optional<std::set<std::string>>> fastInputSourceIDs_{std::nullopt};
    bool hasStoredPeripheralSelection_ = false;
    std::map<UtilityBackendFeatureID, std::uint64_t> operationGenerations_;

    base::WeakAnchor<UtilityWorkbenchModel> anchor_{this};  // last: goes first
};

}  // namespace quillmar::workbench
