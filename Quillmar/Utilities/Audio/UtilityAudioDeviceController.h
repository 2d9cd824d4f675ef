#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Audio/UtilityAudioController.h"
#include "Quillmar/Utilities/Audio/UtilityAudioDeviceAccess.h"
#include "Quillmar/Utilities/Audio/UtilityAudioTypes.h"
#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "platform/audio/devices/AudioDeviceSystem.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::utilities::audio {

// What the device controller works with. Everything referred to outlives the controller.
struct UtilityAudioDeviceControllerNeeds {
    platform::DefaultsStore& defaults;
    platform::audio::AudioDeviceSystem& system;
    // The controller's own serial queue: every public operation runs on it and waits.
    platform::DispatchQueue& queue;
    // Where the sound server's change notices arrive; a different serial queue.
    platform::DispatchQueue& listenerQueue;
    // Where onChange and onAutomationError are called.
    platform::DispatchQueue& mainQueue;
    UtilityActivityLog& activityLog;
    // Off: nothing is watched, the model changes only when an operation refreshes it.
    bool monitor = true;
    // How long a default-device or rate change waits for the server's notice before reading
    // the result back anyway.
    std::chrono::milliseconds noticeWait{750};
};

// The single owner of the audio devices: it remembers every device it has seen, keeps the
// user's priority order and exclusions per direction, remembers volumes per device, chooses the
// default devices, and sets volume, microphone mute, balance and the output sample rate, each
// read back and undone when it does not hold. Failures are thrown as UtilityAudioError;
// automation failures are reported through onAutomationError instead. No operation may be
// called from the controller's queue.
class UtilityAudioDeviceController final : public UtilityAudioController {
public:
    // Loads the stored state (the empty state when there is none or it is damaged), cleans and
    // saves it, reads the devices, and with monitoring on starts watching the server.
    explicit UtilityAudioDeviceController(UtilityAudioDeviceControllerNeeds needs);
    ~UtilityAudioDeviceController() override;

    UtilityAudioDeviceController(const UtilityAudioDeviceController&) = delete;
    UtilityAudioDeviceController& operator=(const UtilityAudioDeviceController&) = delete;

    void setOnChange(ChangeCallback callback) override;
    void setOnAutomationError(AutomationErrorCallback callback) override;

    // Automation.
    std::vector<UtilityAudioDevice> devices(UtilityAudioDirection direction) override;
    void setAutomation(bool priorityEnabled, bool volumeMemoryEnabled) override;
    AutomationState automationState() override;
    std::map<UtilityAudioDirection, std::string> automationFailures() override;
    void setOrder(const std::vector<std::string>& order, UtilityAudioDirection direction) override;
    bool isIncluded(const std::string& uid, UtilityAudioDirection direction) override;
    void setIncluded(bool included, const std::string& uid, UtilityAudioDirection direction) override;
    void forget(const std::string& uid, UtilityAudioDirection direction) override;
    void select(const std::string& uid, UtilityAudioDirection direction) override;
    std::string currentDefaultUID(UtilityAudioDirection direction) override;

    // Controls.
    void setVolume(float volume, const std::string& uid, UtilityAudioDirection direction) override;
    bool microphoneMuted() override;
    void setMicrophoneMuted(bool muted) override;
    float balance() override;
    void setBalance(float value) override;
    UtilityOutputSampleRateSnapshot outputSampleRate() override;
    UtilityOutputSampleRateSnapshot setOutputSampleRate(double rate,
                                                        const UtilityOutputSampleRateSnapshot& expected) override;

    bool reconnecting() override;

    // The stored state as it stands (a copy).
    UtilityAudioState state();

    // The rates offered for a device's rate ranges: the standard rates, the single rates the
    // ranges name and the current rate, where a valid range holds them, ascending.
    static std::vector<double> sampleRateOptions(const std::vector<platform::audio::AudioRateRange>& ranges,
                                                 double currentRate);
    static bool canApplySampleRate(double rate, const UtilityOutputSampleRateSnapshot& expected,
                                   const UtilityOutputSampleRateSnapshot& current);
    // An existing order with newly seen devices appended: by name, or the current default first
    // when nothing was ordered yet.
    static std::vector<std::string> seededOrder(const std::vector<std::string>& existing,
                                                const std::vector<UtilityAudioDevice>& discovered,
                                                const std::optional<std::string>& currentDefault);
    static std::optional<std::string> preferredUID(const std::vector<std::string>& order,
                                                   const std::set<std::string>& excluded,
                                                   const std::set<std::string>& available);

private:
    struct Listener {
        platform::audio::AudioObjectID objectID;
        platform::audio::AudioPropertyAddress address;
        platform::audio::AudioDeviceSystem::ListenerToken token;
    };
    using Weak = std::weak_ptr<UtilityAudioDeviceController*>;

    // Everything below runs on the controller queue.
    void persistLocked();
    bool refreshState();
    std::optional<std::string> applyPreferredLocked(UtilityAudioDirection direction);
    void setDefaultDeviceLocked(const std::string& uid, UtilityAudioDirection direction);
    void rememberVolumeLocked(const UtilityAudioElementMap& elements, const std::string& uid,
                              UtilityAudioDirection direction);
    void restoreRememberedVolumeLocked(const std::string& uid, UtilityAudioDirection direction);
    void restoreDefaultVolumeLocked(UtilityAudioDirection direction);
    // Both directions: the preferred devices where the priority automation is on, else the
    // remembered volumes of the default devices where volume memory is.
    void applyAutomationLocked();
    void seedMissingChannelVolumeMemoryLocked();
    void notify();
    void reportAutomationError(UtilityAudioDirection direction, const UtilityAudioError& error);
    UtilityOutputSampleRateSnapshot outputSampleRateLocked();
    void installHardwareListeners();
    void rebuildControlListenersLocked();
    void handleHardwareChange(platform::audio::AudioSelector selector);
    void removeListeners(std::vector<Listener>& listeners);
    // A listener that hands `work` to the controller queue while the controller exists.
    platform::audio::AudioDeviceSystem::Listener hop(std::function<void(UtilityAudioDeviceController&)> work);
    // Registers a one-off listener, runs `change`, and waits (bounded) for the notice.
    void waitForNotice(platform::audio::AudioObjectID object, const platform::audio::AudioPropertyAddress& address,
                       const std::function<void()>& change);
    std::set<std::string>& lastConnectedLocked(UtilityAudioDirection direction);
    void record(std::string action, std::string result, std::map<std::string, std::string> details);

    platform::DefaultsStore& defaults_;
    platform::DispatchQueue& queue_;
    platform::DispatchQueue& listenerQueue_;
    platform::DispatchQueue& mainQueue_;
    UtilityActivityLog& activityLog_;
    UtilityAudioDeviceAccess access_;
    const std::chrono::milliseconds noticeWait_;

    UtilityAudioState state_;
    std::vector<Listener> hardwareListeners_;
    std::vector<Listener> controlListeners_;
    std::map<UtilityAudioDirection, std::set<std::string>> lastConnected_;
    std::map<UtilityAudioDirection, std::set<std::string>> suppressedUntilDisconnect_;
    std::map<UtilityAudioDirection, std::string> manualOverride_;
    std::map<UtilityAudioDirection, std::string> expectedDefault_;
    std::map<UtilityAudioDirection, std::set<std::string>> pendingVolumeRestore_;
    bool priorityAutomationEnabled_ = false;
    bool volumeMemoryEnabled_ = false;
    std::map<UtilityAudioDirection, std::string> latestAutomationFailures_;
    std::uint64_t sampleRateGeneration_ = 0;
    ChangeCallback onChange_;
    AutomationErrorCallback onAutomationError_;
    // Cut on the controller queue when the controller goes, so queued notices find nothing.
    std::shared_ptr<UtilityAudioDeviceController*> self_;
};

}  // namespace quillmar::utilities::audio
