#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/Common/UtilityBackendFeatureID.h"
#include "Quillmar/Utilities/Common/UtilityError.h"
#include "Quillmar/Utilities/Common/UtilityPeripheralAliasStore.h"
#include "Quillmar/Utilities/Common/UtilityWorkbenchText.h"
#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Common/WorkbenchOperations.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchCatalogue.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::utilities::audio {
class AudioWorkbenchArea;
}
namespace quillmar::utilities::conveniences {
class ConveniencesWorkbenchArea;
}
namespace quillmar::utilities::displays {
class DisplaysWorkbenchArea;
}
namespace quillmar::utilities::input {
class KeyboardWorkbenchArea;
class PointerWorkbenchArea;
}  // namespace quillmar::utilities::input
namespace quillmar::utilities::network {
class NetworkWorkbenchArea;
}
namespace quillmar::utilities::storage {
class StorageWorkbenchArea;
}

namespace quillmar::workbench {

using utilities::UtilityBackendFeatureID;

// Everything the workbench model works with; all of it outlives the model. The work queues are
// serial and are stopped before the areas their work reaches go.
struct UtilityWorkbenchEnvironment {
    platform::DispatchQueue& mainQueue;
    platform::DefaultsStore& defaults;
    const l10n::Localizer& localizer;
    // The language stored under "selectedLanguage"; empty when none is stored.
    std::function<std::string()> selectedLanguage;
    utilities::UtilityActivityLog& activityLog;
    // The names users give their keyboards and mice, which the rename button of either section writes.
    utilities::input::UtilityPeripheralAliasStore& aliases;
    platform::DispatchQueue& readWorkQueue;
    platform::DispatchQueue& lifecycleWorkQueue;
    // Announces every change of that language; the texts shown are then written again in it.
    // Without it they stay in the language they were written in.
    const base::Published<std::string>* languageChanges = nullptr;
    // The areas the workbench makes itself, in activation order (teardown runs it backwards).
    std::vector<WorkbenchAreaMaker> areas = {};
};

// The state of every workbench utility and the one way its switches change. Lives on the main
// queue: every field is read and written there, and work that touches the system runs on one of
// the serial work queues and comes back to the main queue, where a per-feature generation
// decides whether its result is still wanted.
class UtilityWorkbenchModel final : public WorkbenchOperations {
public:
    using FeatureMap = std::map<UtilityBackendFeatureID, bool>;
    using TextMap = std::map<UtilityBackendFeatureID, std::string>;
    using FeatureSet = std::set<UtilityBackendFeatureID>;

    static constexpr std::string_view togglesKey = "utility.workbench.toggles.v1";
    static constexpr std::string_view obsoleteProfileGuardKey = "display.profile-guard.enabled.v1";

    // Runs the creation sequence: loads what was stored, drops what no longer applies, seeds
    // the status of every switch row and installs the callbacks; nothing is started yet.
    explicit UtilityWorkbenchModel(UtilityWorkbenchEnvironment environment);

    // --- Activation and teardown (UtilityWorkbenchLifecycle.cpp). Main queue.
    // Starts what the stored switches ask for; once the app is admitted.
    void activatePersistedFeatures();
    // Stops every utility and hands keyboards, mice, displays, audio and the input runtime back
    // to the system; the stored switches stay as they are. Activation may follow again.
    void deactivate();

    UtilityWorkbenchModel(const UtilityWorkbenchModel&) = delete;
    UtilityWorkbenchModel& operator=(const UtilityWorkbenchModel&) = delete;

    // The area of that type on the list, or none.
    template <class Area>
    Area* findArea() const {
        for (const auto& listed : areas_)
            if (auto* found = dynamic_cast<Area*>(listed.get())) return found;
        return nullptr;
    }
    // The same where the area must have been made: throws std::logic_error when none was.
    template <class Area>
    Area& area() const {
        if (auto* found = findArea<Area>()) return *found;
        throw std::logic_error("no such workbench area");
    }

    // The catalogue in the stored language, built afresh on every read.
    std::vector<UtilityWorkbenchFeature> features() const { return catalogue_.features(); }
    // Every feature of the areas the workbench is built over, rows and panes alike.
    const UtilityWorkbenchCatalogue& catalogue() const { return catalogue_; }

    // Published state.
    const base::Published<FeatureMap>& toggles() const { return toggles_; }
    const base::Published<TextMap>& status() const { return status_; }
    const base::Published<TextMap>& statusErrors() const { return statusErrors_; }
    const base::Published<FeatureSet>& busyFeatureIDs() const { return busyFeatureIDs_; }
    // Why features cannot work here, by feature, known before anyone tries.
    const base::Published<std::map<UtilityBackendFeatureID, UtilityWorkbenchText>>& unavailableReasons() const {
        return unavailableReasons_;
    }
    const std::map<UtilityBackendFeatureID, std::uint64_t>& operationGenerations() const {
        return operationGenerations_;
    }

    // --- The keyboards and input area: the input runtime's configuration, the keyboards and
    // their profiles, the input sources, the language key, the lockout and the window picker.
    utilities::input::KeyboardWorkbenchArea& keyboards() const;
    // Registers the configuration built from the switches and the pointer's smooth-scrolling
    // distance; throws the runtime's error.
    void applyRuntimeConfiguration(std::function<void(std::exception_ptr failure)> done);

    // The storage area: the external volumes, their uses and eject-all.
    utilities::storage::StorageWorkbenchArea& storage() const;
    void ejectAllVolumes();

    // --- The display area: rows, DDC/CI, brightness keys, live peek and the saved arrangement.
    utilities::displays::DisplaysWorkbenchArea& displays() const;

    // A switch as its row shows it: off when it has no entry.
    bool isOn(UtilityBackendFeatureID id) const override;
    // An operation of the feature is in flight (for the display layout, also while a layout
    // operation runs).
    bool isBusy(UtilityBackendFeatureID id) const override;

    // Writes every switch under "utility.workbench.toggles.v1".
    void saveToggles() override;
    // Shows a status text; a feature's error mark goes as soon as it shows any other text.
    // The text is kept as written, so a change of language writes it again.
    void setStatus(UtilityBackendFeatureID id, UtilityWorkbenchText text) override;
    // Marks the feature as failed with that message.
    void reportStatusError(UtilityBackendFeatureID id, UtilityWorkbenchText message) override;
    void clearStatusError(UtilityBackendFeatureID id) override;
    // Writes every status, error mark and sample-rate message shown again in the language now
    // selected; runs on every change the environment announces.
    void languageChanged();

    // The status of a feature whose switch was read back from the system.
    std::string preferenceReadbackStatus(UtilityBackendFeatureID id, bool enabled) const;

    // One switch of a row. Never throws; the outcome is the published state. A busy feature,
    // or a pointer feature while a mouse profile is applied, ignores the request; a feature
    // without a switch only says so. The switches of areas that are not assembled into the
    // workbench yet change nothing.
    void setToggle(bool enabled, UtilityBackendFeatureID id);
    // Whether a switch or action of the feature reaches an area assembled into the workbench;
    // the page shows the others as unavailable.
    bool drivesFeature(UtilityBackendFeatureID id) const;

    // The bookkeeping every background operation of the workbench shares.
    void beginQueuedToggle(bool enabled, UtilityBackendFeatureID id);
    std::uint64_t beginQueuedOperation(UtilityBackendFeatureID id, UtilityWorkbenchText statusText) override;
    // The value the system reports after the change, or why the change failed.
    using ToggleOutcome = std::variant<bool, utilities::UtilityErrorReport>;
    void finishQueuedToggle(UtilityBackendFeatureID id, bool previous, std::uint64_t generation,
                            const ToggleOutcome& result);
    bool finishBusyOperation(UtilityBackendFeatureID id, std::uint64_t generation) override;
    bool isCurrent(UtilityBackendFeatureID id, std::uint64_t generation) const override;
    void applyInputRuntimeConfiguration(std::function<void(std::exception_ptr failure)> done) override {
        applyRuntimeConfiguration(std::move(done));
    }
    void fail(UtilityBackendFeatureID id, const utilities::UtilityErrorReport& error) override;
    void setUnavailableReason(UtilityBackendFeatureID id, std::optional<UtilityWorkbenchText> reason) override;
    void log(UtilityBackendFeatureID id, std::string action, std::string result,
             std::map<std::string, std::string> details) override;
    void lifecycleStep(const char* phase, const char* name, const std::function<void()>& step) override;

    // --- The audio area: the devices of each direction, their controls and the automations.
    utilities::audio::AudioWorkbenchArea& audio() const;

    // --- The network area: network state and drop log, network volumes, peripheral batteries.
    utilities::network::NetworkWorkbenchArea& network() const;
    // Reads the external volumes, network volumes and peripheral batteries again.
    void refreshSystemAccessories();

    // --- Actions ---------------------------------------------------------------------------
    // Runs the one-shot action of the row's feature; features without one are ignored.
    void perform(const UtilityWorkbenchFeature& feature);
    // The file manager conveniences: the path bar and the actions on a chosen place.
    utilities::conveniences::ConveniencesWorkbenchArea& conveniences() const;

    // --- The mice and pointer area: the speeds, the smooth-scrolling distance, the trackpad
    // switch and the mice with their profiles.
    utilities::input::PointerWorkbenchArea& pointer() const;
    // Reads the pointer's settings and, when asked, the file manager's path bar back from the
    // system and shows them; nothing is saved or journalled.
    void refreshInputPreferences(bool includeFinder);

    // The names users give their mice and keyboards. The rename button of a section renames
    // the selected mouse or keyboard with a stable identity; none in every other section.
    const base::Published<std::uint64_t>& peripheralAliasRevision() const { return peripheralAliasRevision_; }
    std::optional<utilities::input::UtilityDeviceAliasTarget> aliasTarget(
        utilities::UtilityWorkbenchCategory category) const;
    bool canRenameSelectedDevice(utilities::UtilityWorkbenchCategory category) const;
    static bool isValidAlias(const std::string& name);
    std::optional<std::string> alias(utilities::input::UtilityPeripheralAliasKind kind, const std::string& id) const;
    // Throw UtilityPeripheralAliasError: disconnected when the device is gone, invalidName for
    // a name the store refuses.
    void setAlias(const std::string& name, const utilities::input::UtilityDeviceAliasTarget& target);
    void clearAlias(const utilities::input::UtilityDeviceAliasTarget& target);
    // A device of the target's kind with its id and a stable identity is connected.
    bool targetIsConnected(const utilities::input::UtilityDeviceAliasTarget& target) const;

private:
    // Activation and teardown.
    void configureCallbacks();
    // The area that lists the feature; none when no area does.
    WorkbenchArea* owner(UtilityBackendFeatureID id) const;

    // An interface key, written in the selected language wherever it shows.
    static UtilityWorkbenchText text(std::string_view key) { return UtilityWorkbenchText::key(key); }
    // A text in the language selected now.
    std::string shown(const UtilityWorkbenchText& text) const override;
    std::optional<std::string> shownStatus(UtilityBackendFeatureID id) const override;
    // The template with each "%s" in turn replaced by the next value, then every "%%" turned
    // into "%"; a "%s" beyond the values stays.
    static UtilityWorkbenchText filledTemplate(UtilityWorkbenchText format,
                                               std::initializer_list<UtilityWorkbenchText> values) {
        return UtilityWorkbenchText::filled(std::move(format), values);
    }
    UtilityWorkbenchText preferenceReadbackText(UtilityBackendFeatureID id, bool enabled) const;
    void loadState();
    void setToggleValue(UtilityBackendFeatureID id, bool value) override;
    void setBusy(UtilityBackendFeatureID id, bool busy) override;
    void pruneStatusErrors();
    // Runs `work` on `queue` and hands its outcome to finishQueuedToggle on the main queue, while
    // the model still exists.
    void runQueuedToggle(bool enabled, bool previous, UtilityBackendFeatureID id, platform::DispatchQueue& queue,
                         std::function<bool()> work) override;
    void showReadback(UtilityBackendFeatureID id, bool enabled) override;

    UtilityWorkbenchEnvironment env_;

    base::Published<FeatureMap> toggles_{{}};
    base::Published<TextMap> statusErrors_{{}};
    base::Published<TextMap> status_{{}};
    // What the shown statuses, error marks and sample-rate message were written from.
    std::map<UtilityBackendFeatureID, UtilityWorkbenchText> statusTexts_;
    std::map<UtilityBackendFeatureID, UtilityWorkbenchText> statusErrorTexts_;
    base::Published<FeatureSet> busyFeatureIDs_{{}};
    base::Published<std::map<UtilityBackendFeatureID, UtilityWorkbenchText>> unavailableReasons_{{}};
    std::map<UtilityBackendFeatureID, std::uint64_t> operationGenerations_;

    base::Published<std::uint64_t> peripheralAliasRevision_{0};

    // Every area in activation order, each lent this model's operations; teardown runs it
    // backwards. They go before the state those operations reach.
    std::vector<std::unique_ptr<WorkbenchArea>> areas_;
    UtilityWorkbenchCatalogue catalogue_;

    base::Subscription languageSubscription_;
    base::WeakAnchor<UtilityWorkbenchModel> anchor_{this};  // last: goes first
};

}  // namespace quillmar::workbench
