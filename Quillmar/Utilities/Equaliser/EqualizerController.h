#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Utilities/Equaliser/EqualizerEngine.h"
#include "Quillmar/Utilities/Equaliser/EqualizerPresets.h"
#include "platform/core/Clock.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RepeatingTimer.h"
#include "platform/power/SystemSleepNotices.h"

namespace quillmar::utilities::equaliser {

// What the controller works with; all of it outlives the controller, and the audio queue runs
// its last task before the engine goes.
struct EqualizerControllerEnvironment {
    platform::DispatchQueue& mainQueue;
    // Serial ("com.quillmar.equalizer.controller"): every engine call and device read, in order.
    platform::DispatchQueue& audioQueue;
    platform::DefaultsStore& defaults;
    const platform::Clock& clock;
    const l10n::Localizer& localizer;
    const base::Published<std::string>& selectedLanguage;
    EqualizerEngine& engine;
    // The default output, read on the audio queue; unset reads the engine's.
    std::function<EqualizerOutputDevice()> deviceProvider{};
    // Where the system says it sleeps and wakes; observed only while monitoring.
    platform::SystemSleepNotices* sleepNotices = nullptr;
};

// The equaliser on the application side: the state the card shows, the presets and their
// storage, the default output it follows, and the engine brought in line with what the user
// asked for. Lives on the main queue; the engine is reached only on the audio queue, and a
// result that comes back after a newer request (or after shutdown) is dropped.
class EqualizerController {
public:
    using Selection = EqualizerSelection;
    using SavedState = EqualizerSavedState;

    struct Options {
        // Follow the default output (a poll every 0.25 s while the card is on screen or the
        // equaliser is on, answered from the engine's memory) and sleep and wake.
        bool monitor = true;
        // The runtime access switch: the workbench's utilities are active.
        bool runtimeAllowed = false;
    };

    // Everything the card reads; published as a whole after each change.
    struct State {
        std::vector<EqualizerPreset> presets = builtInPresets();
        std::vector<float> gains = flatGains();
        float outputGainDB = 0;
        bool autoClipping = false;
        float effectiveOutputGainDB = 0;
        std::string selectedPresetID = "flat";
        bool enabled = false;
        bool running = false;
        bool busy = false;
        bool bypass = false;
        bool clipping = false;
        std::set<int> overloadBands;
        bool rememberDevice = true;
        std::string currentDeviceName;
        std::string currentDeviceUID;
        std::optional<std::string> status;
        std::optional<std::string> error;
        bool cleanupPending = false;
        // The system can run the equaliser (known once the engine was asked).
        bool supported = true;

        bool operator==(const State&) const = default;

        // The first preset with the selected id, or none.
        const EqualizerPreset* selectedPreset() const;
        // The curve differs from the selected preset's (or is "custom" without one).
        bool hasUnsavedChanges() const;
    };

    static constexpr auto pollInterval = std::chrono::milliseconds(250);
    static constexpr auto indicatorWindow = std::chrono::seconds(2);
    // While the system cannot run the equaliser, it is asked again after these waits, doubling.
    static constexpr auto capabilityRetryFirst = std::chrono::seconds(1);
    static constexpr auto capabilityRetryMaximum = std::chrono::seconds(60);
    // An engine that stopped because its output changed is started again, unless it already was
    // on the same output within this time.
    static constexpr auto followWindow = std::chrono::seconds(2);

    EqualizerController(EqualizerControllerEnvironment environment, Options options);
    ~EqualizerController();
    EqualizerController(const EqualizerController&) = delete;
    EqualizerController& operator=(const EqualizerController&) = delete;

    const base::Published<State>& state() const { return published_; }

    // Lifecycle.
    void setRuntimeAccess(bool allowed);
    // The card is on screen: the output it names and its meters are followed while it is, or
    // while the equaliser is on.
    void setWatched(bool watched);
    void setEnabled(bool on);
    // Final: stops the poll and the engine and waits for the engine to stop. The program calls
    // it when it quits.
    void shutdownSynchronously();

    // Curve and preset operations (the card's controls).
    void setBand(int index, float value);
    void setOutputGain(float value);
    void setAutoClipping(bool on);
    void setBypass(bool on);
    void selectPreset(const std::string& id);
    bool savePreset(const std::string& name);
    bool saveCurrentPreset();
    bool renamePreset(const std::string& name);
    bool deletePreset();
    void setRememberDevice(bool on);

private:
    // A text shown to the user: a key translated in the current language, or the engine's own.
    struct Text {
        std::string key;
        std::string literal;
    };
    struct Snapshot {
        EqualizerOutputDevice device;
        bool running = false;
        bool cleanupPending = false;
        std::uint64_t clippedFrames = 0;
        float effectiveOutputGainDB = 0;
        std::uint32_t overloadBands = 0;
        std::string error;
        // The sound server is away: the engine cannot reach it (it could when the polls began).
        bool serverAway = false;
    };
    using Duration = platform::Clock::Duration;
    using Weak = base::WeakAnchor<EqualizerController>::Weak;

    static Text key(std::string_view textKey) { return {std::string(textKey), {}}; }
    static Text literal(std::string text) { return {{}, std::move(text)}; }
    std::string translated(const Text& text) const;

    void loadSavedState();
    void persist();
    std::optional<std::string> validatedName(const std::string& name, const std::string* excludingID);
    // The selected preset when it is one of the user's own; a built-in one is never changed.
    const EqualizerPreset* ownSelectedPreset() const;
    // After a change to the user's presets: the last error goes, the selection is remembered
    // and the views are told. Always true, the change's answer.
    bool presetsChanged();
    void checkCapability();
    void finishCapabilityCheck(std::optional<std::string> reason);

    void reconcile();
    void finishReconcile(std::uint64_t generation, bool shouldRun, const std::string& expectedUID,
                         const std::string& startError, const Snapshot& snapshot);
    void poll();
    // Runs the polls while there is something to follow, and only then.
    void updateMonitoring();
    void adoptDevice(const Snapshot& snapshot);
    // The engine stopped because its output changed, and starting it again may follow it.
    bool followsOutputChange(const Snapshot& snapshot);
    void accept(const Snapshot& snapshot, std::optional<std::uint64_t> indicatorToken);
    void scheduleIndicatorCheck();
    void updateStatus();
    void willSleep();
    void didWake();

    void applySelection(const Selection& selection);
    void rememberSelection();
    void sendGains();
    void driftFromBuiltIn();
    // A change the user made to the curve: a built-in preset it alters becomes the custom one,
    // the selection is remembered, `send` takes it to the engine and the views are told.
    void applyCurveEdit(std::function<void(EqualizerEngine&)> send);
    // Runs `work` with the engine on the audio queue.
    void onAudioQueue(std::function<void(EqualizerEngine&)> work);
    static Snapshot takeSnapshot(EqualizerEngine& engine, const std::function<EqualizerOutputDevice()>& provider);
    void setDevice(const EqualizerOutputDevice& device);
    void publish();

    EqualizerControllerEnvironment env_;
    std::function<EqualizerOutputDevice()> deviceProvider_;
    bool monitor_;
    State state_;
    base::Published<State> published_{State{}};
    SavedState saved_;
    Text status_;
    std::optional<Text> error_;
    Text deviceName_;

    std::unique_ptr<platform::RepeatingTimer> timer_;
    std::unique_ptr<platform::SystemSleepNotices::Observation> sleepObservation_;
    base::Subscription languageSubscription_;
    bool capabilityKnown_ = false;
    Duration capabilityRetry_ = std::chrono::duration_cast<Duration>(capabilityRetryFirst);
    bool polling_ = false;
    std::uint64_t generation_ = 0;
    bool runtimeAllowed_;
    bool sleeping_ = false;
    bool terminating_ = false;
    bool watched_ = false;  // the card is on screen
    // The last poll found the sound server away; the card says it reconnects.
    bool reconnecting_ = false;
    // The error shown is the pending cleanup's, taken back once the cleanup is done.
    bool cleanupErrorShown_ = false;
    std::uint64_t lastClipped_ = 0;
    std::uint64_t indicatorRevision_ = 0;
    bool indicatorPending_ = false;
    std::optional<Duration> indicatorCaptureUntil_;
    std::optional<Duration> indicatorDisplayUntil_;
    // The last time the equaliser was started again after its output changed under it.
    struct Follow {
        std::string uid;
        Duration at{};
    };
    std::optional<Follow> lastFollow_;
    base::WeakAnchor<EqualizerController> anchor_{this};
};

}  // namespace quillmar::utilities::equaliser
