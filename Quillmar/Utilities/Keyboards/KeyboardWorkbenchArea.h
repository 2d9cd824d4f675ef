#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/Common/UtilityLanguageSwitchKey.h"
#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Common/WorkbenchOperations.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeAccess.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeConfiguration.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeError.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputSources.h"
#include "Quillmar/Utilities/InputRuntime/UtilityKeyboardCleaningState.h"
#include "Quillmar/Utilities/InputRuntime/UtilityWindowSnapshot.h"
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardDevice.h"
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardDevices.h"
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardProfile.h"
#include "Quillmar/Utilities/Keyboards/WorkbenchInputFeatures.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::utilities::input {

// The workbench's keyboards and input area: the workbench's share of the input runtime (its
// configuration, registered as "utility-workbench", with the pointer's switches the workbench
// hands in), the connected keyboards with a profile per keyboard and its roll-back, the input
// sources of fast switching and the language key, the cleaning lockout and the window picker.
// Lives on the main queue.
class KeyboardWorkbenchArea final : public workbench::TabledWorkbenchArea<KeyboardWorkbenchArea> {
public:
    static constexpr workbench::WorkbenchAreaStart start{.name = "keyboards", .place = 30};
    static constexpr const char* runtimeOwner = "utility-workbench";
    static constexpr std::string_view selectedKeyboardKey = "utility.keyboard.selected.v1";
    static constexpr std::string_view languageKeyKey = "utility.workbench.language-key.v1";
    static constexpr std::string_view fastLanguageKeysKey = "utility.workbench.fast-language-keys.v1";
    static constexpr std::string_view fastInputSourcesKey = "utility.workbench.fast-input-sources.v1";
    static constexpr double boostKeyRepeat = 4.0 / 3.0;
    static constexpr int boostInitialDelay = 15;
    using KeyboardDevice = UtilityKeyboardDevice;
    using KeyboardProfile = UtilityKeyboardProfile;
    using KeyboardProfiles = std::map<std::string, KeyboardProfile>;
    using RuntimeConfiguration = UtilityInputRuntimeConfiguration;
    // Told on the main queue, while the area lives, what failed, if anything.
    using Done = std::function<void(std::exception_ptr failure)>;

    // What the area drives; everything here outlives the area.
    struct Services {
        platform::DispatchQueue& mainQueue;
        // Reads that reach the display server (key repeat).
        platform::DispatchQueue& readWorkQueue;
        // Opening and closing the keyboards' watch, which lists the input devices, and putting
        // the keyboards' settings in force (the display server, the restore journal).
        platform::DispatchQueue& lifecycleWorkQueue;
        platform::DefaultsStore& defaults;
        UtilityActivityLog& activityLog;
        UtilityInputRuntimeAccess& inputRuntime;
        UtilityKeyboardDevices& keyboards;
    };

    // Loads the stored language key, fast keys and input sources; starts nothing.
    KeyboardWorkbenchArea(workbench::WorkbenchOperations& operations, Services services);

    // The workbench's view of the area: the keyboard rows, the profile switches, the cleaning
    // lockout, and the profiles' start and stop. The input runtime's rows are its other face
    // (InputRuntimeWorkbenchArea).
    static std::span<const workbench::WorkbenchFeatureRow> rows();
    bool setToggle(bool enabled, UtilityBackendFeatureID id) override;
    bool perform(UtilityBackendFeatureID id) override;
    void activate() override;
    void deactivate() override;

    const base::Published<std::vector<KeyboardDevice>>& keyboardDevices() const { return keys_.keyboardDevices; }
    // Composite devices the user has not yet confirmed as keyboards.
    const base::Published<std::vector<KeyboardDevice>>& keyboardCandidates() const { return keys_.keyboardCandidates; }
    const base::Published<std::optional<std::string>>& selectedKeyboardID() const { return keys_.selectedKeyboardID; }
    const base::Published<std::optional<std::string>>& keyboardActivityStatus() const {
        return keys_.keyboardActivityStatus;
    }
    const base::Published<KeyboardProfiles>& keyboardProfiles() const { return keys_.keyboardProfiles; }
    const std::optional<KeyboardDevice>& activeKeyboardDevice() const { return keys_.activeKeyboardDevice; }
    const std::optional<std::string>& disconnectedKeyboardID() const { return keys_.disconnectedKeyboardID; }
    const base::Published<std::vector<UtilityInputSourceSnapshot>>& fastInputSources() const {
        return keys_.fastInputSources;
    }
    const base::Published<UtilityKeyboardCleaningState>& cleaningState() const { return keys_.cleaningState; }
    const RuntimeConfiguration& configuration() const { return keys_.configuration; }
    const base::Published<int>& repeatSpeed() const { return repeatSpeed_; }
    const base::Published<int>& repeatDelay() const { return repeatDelay_; }
    const base::Published<UtilityLanguageSwitchKey>& languageKey() const { return languageKey_; }
    const base::Published<std::set<UtilityLanguageSwitchKey>>& fastLanguageKeys() const { return fastLanguageKeys_; }
    const base::Published<std::optional<std::set<std::string>>>& fastInputSourceIDs() const {
        return fastInputSourceIDs_;
    }
    const base::Published<std::vector<UtilityWindowSnapshot>>& windows() const { return windows_; }

    // Rebuilds the configuration from the switches and the smooth-scrolling distance and
    // registers it; `done` gets the runtime's error.
    void applyRuntimeConfiguration(double smoothDistanceOffset, Done done);
    // Switches every runtime feature off when a failure left the configuration out of force;
    // whether it did.
    bool deactivateRuntimeFeaturesAfterFailedRestoreIfNeeded(const std::exception& error);
    // Reports the failure on every runtime feature that is on.
    void markRequestedRuntimeFeaturesFailed(const std::exception& error);
    // A runtime switch of a row, and the runtime's features as the stored switches ask at activation.
    void switchRuntimeFeature(bool enabled, UtilityBackendFeatureID id);
    void activateRuntimeFeatures();
    // Takes the workbench's configuration off the runtime; an error mark on every runtime
    // feature when it could not be handed back.
    void removeRuntimeConfiguration();

    // The keyboards: listening to the controller, choosing and editing the selected profile.
    void startKeyboardProfiles();
    // Stops listening and gives back what the profiles changed.
    void stopKeyboardProfiles();
    // Lists the candidates itself, on the caller's thread: never from the main queue.
    void keyboardDevicesChanged(const std::vector<KeyboardDevice>& devices);
    void keyboardDevicesChanged(const std::vector<KeyboardDevice>& devices,
                                const std::vector<KeyboardDevice>& candidates);
    void selectKeyboardProfile(const std::string& id);
    void confirmKeyboard(const KeyboardDevice& device);
    KeyboardProfile currentKeyboardTemplate() const;
    void updateKeyboardProfile(const std::function<void(KeyboardProfile&)>& change);
    bool macFunctionKeys() const;
    void setMacFunctionKeys(bool enabled);
    bool fastKey(UtilityLanguageSwitchKey key) const;
    void setFastKey(UtilityLanguageSwitchKey key, bool enabled);
    // A keyboard profile switch of a row ("keyboard-fast-language", "-windows-layout", "-repeat").
    void switchKeyboardProfileFeature(bool enabled, UtilityBackendFeatureID id);

    // Putting a profile in force, with a roll-back of every step when one fails.
    static void configureActiveKeyboard(RuntimeConfiguration& configuration,
                                        const std::optional<KeyboardDevice>& device,
                                        const std::optional<KeyboardProfile>& profile);
    void applyKeyboardRuntime(const std::optional<KeyboardDevice>& device,
                              const std::optional<KeyboardProfile>& profile, Done done);
    // The keyboards' settings are put in force on the lifecycle queue and the runtime's through
    // its owners' queue; the outcome is published on the main queue. Switches of the profile are busy
    // meanwhile; a keyboard chosen or listed meanwhile is taken up afterwards.
    void activateKeyboardProfile(const KeyboardDevice& device, const KeyboardProfile& profile,
                                 const KeyboardProfiles& book);
    void loadSelectedKeyboardProfile();
    void refreshKeyboardRepeat();

    // The input sources of fast switching and the language key; the sources are read and
    // changed on the lifecycle queue and shown when the answer is back.
    void refreshFastInputSources();
    bool fastInputSourceEnabled(const std::string& id) const;
    void setFastInputSource(const std::string& id, bool enabled);
    void setLanguageKey(UtilityLanguageSwitchKey key) { languageKey_.set(key); }
    void applyLanguageKey();

    // What the runtime tells the area: its errors and the lockout's state (installed once, at
    // the workbench's creation).
    void installInputCallbacks();
    void handleRuntimeError(const UtilityInputRuntimeError& error);
    void handleCleaningState(const UtilityKeyboardCleaningState& state);
    // Starts the lockout ("keyboard-clean"); ending a pending or running one comes back
    // through the lockout's report.
    void startKeyboardCleaning();
    void stopKeyboardCleaning() { services_.inputRuntime.stopKeyboardCleaning(); }

    // The window picker: both mark the window switcher busy and publish their outcome only
    // when no newer operation of it began meanwhile.
    void loadWindows();
    void raiseWindow(const UtilityWindowSnapshot& window);

private:
    // Takes what a worker queue or a device callback found back to the main queue, where it
    // runs with the area if the area still exists; copied into each job that reports back.
    class BackToMain {
    public:
        BackToMain(platform::DispatchQueue& mainQueue, base::WeakAnchor<KeyboardWorkbenchArea>::Weak weak)
            : mainQueue_(&mainQueue), weak_(std::move(weak)) {}

        template <class Work>
        void operator()(Work work) const {
            base::WeakAnchor<KeyboardWorkbenchArea>::post(*mainQueue_, weak_, std::move(work));
        }

    private:
        platform::DispatchQueue* mainQueue_;
        base::WeakAnchor<KeyboardWorkbenchArea>::Weak weak_;
    };
    BackToMain backToMain() const { return {services_.mainQueue, anchor_.weak()}; }

    // A completion that arrives on the main queue already: `work` runs with the area and the
    // completion's arguments while the area exists, and not at all afterwards.
    template <class Work>
    auto whileAlive(Work work) const {
        return base::WeakAnchor<KeyboardWorkbenchArea>::bound(anchor_.weak(), std::move(work));
    }

    struct Activation;
    void beginActivation(const KeyboardDevice& device, const KeyboardProfile& profile, const KeyboardProfiles& book,
                         bool readRepeat);
    void activationRuntime(const std::shared_ptr<Activation>& activation);
    void activationSave(const std::shared_ptr<Activation>& activation);
    void finishActivation(const std::shared_ptr<Activation>& activation);
    void publishActivation(const std::shared_ptr<Activation>& activation, std::function<void()> then);
    // Registers the configuration with the runtime; a merge not in force afterwards is the tap's
    // failure.
    void registerConfiguration(const RuntimeConfiguration& configuration, Done done);

    // The connected keyboards, the selected one and its profile in force, the input sources,
    // the lockout and the configuration registered with the runtime.
    struct KeyboardState {
        base::Published<std::vector<KeyboardDevice>> keyboardDevices{{}};
        base::Published<std::vector<KeyboardDevice>> keyboardCandidates{{}};
        base::Published<std::optional<std::string>> selectedKeyboardID{std::nullopt};
        base::Published<std::optional<std::string>> keyboardActivityStatus{std::nullopt};
        base::Published<KeyboardProfiles> keyboardProfiles{{}};
        // The keyboard whose profile is in force.
        std::optional<KeyboardDevice> activeKeyboardDevice;
        // The selected keyboard that went away; it is chosen again when it comes back.
        std::optional<std::string> disconnectedKeyboardID;
        bool keyboardProfileTransitioning = false;
        // What came while a profile was being put in force, taken up once it is: the newest
        // keyboard asked for, and whether the list of keyboards changed.
        std::optional<std::string> pendingSelection;
        bool devicesChangedDuringTransition = false;
        // Edits of the selected keyboard's profile made meanwhile (the rows' inline editors), in
        // order, with the keyboard they were made on: they hold only while it stays selected.
        std::optional<std::string> pendingEditsKeyboard;
        std::vector<std::function<void(KeyboardProfile&)>> pendingEdits;
        bool keyboardMonitoringStarted = false;
        // Callbacks of an earlier listening run find a different stamp and do nothing.
        int keyboardMonitoringGeneration = 0;
        int confirmedRepeatSpeed = 2;
        int confirmedRepeatDelay = 15;
        base::Published<std::vector<UtilityInputSourceSnapshot>> fastInputSources{{}};
        base::Published<UtilityKeyboardCleaningState> cleaningState{{}};
        RuntimeConfiguration configuration;
    };

    void deactivateRuntimeFeatures();
    std::optional<KeyboardDevice> listedKeyboard(const std::optional<std::string>& id) const;
    // The session's input sources are its keyboard layouts: read and changed on the lifecycle
    // queue, `read` there and then `show` on the main queue while the area lives.
    static std::set<std::string> enabledSourceIDs(UtilityInputRuntimeAccess& runtime);
    void onSources(std::function<void(UtilityInputRuntimeAccess&)> read,
                   std::function<void(KeyboardWorkbenchArea&)> show);
    void showEnabledInputSources();
    // Before fast switching goes on: every enabled source but ABC, with U.S., on the lifecycle
    // queue; `then` runs on the main queue once they are, never when refused.
    void enableFastInputSources(std::function<void()> then);
    // deactivateRuntimeFeaturesAfterFailedRestoreIfNeeded for a failure told to a completion.
    bool deactivateRuntimeFeaturesAfter(const std::exception_ptr& failure);
    void reportOnKeyboardProfileFeatures(const std::string& message);

    workbench::WorkbenchOperations& ops_;
    Services services_;

    KeyboardState keys_;
    base::Published<int> repeatSpeed_{2};
    base::Published<int> repeatDelay_{15};
    base::Published<UtilityLanguageSwitchKey> languageKey_{UtilityLanguageSwitchKey::function};
    base::Published<std::set<UtilityLanguageSwitchKey>> fastLanguageKeys_{{}};
    base::Published<std::optional<std::set<std::string>>> fastInputSourceIDs_{std::nullopt};
    base::Published<std::vector<UtilityWindowSnapshot>> windows_{{}};

    base::WeakAnchor<KeyboardWorkbenchArea> anchor_{this};  // last: goes first
};

}  // namespace quillmar::utilities::input
