#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "Quillmar/Utilities/Audio/AudioDevicesAssembly.h"
#include "Quillmar/Utilities/Audio/UtilityAudioController.h"
#include "platform/audio/devices/AudioDeviceSystem.h"

namespace quillmar::utilities::audio {

// The audio devices, built at their first use. Every use comes from the workbench's audio work
// queue, so reaching the sound server (a socket at "/") never holds up the window.
class DeferredAudioDevices final : public UtilityAudioController {
public:
    // The system comes before the parts because members are destroyed in reverse order: the parts,
    // assembled over a reference to the system, go while it still exists. Moving a Built leaves
    // the system at its heap address, so that reference stays good.
    struct Built {
        std::unique_ptr<platform::audio::AudioDeviceSystem> system;
        AudioDevicesParts parts;
    };
    explicit DeferredAudioDevices(std::function<Built()> build) : build_(std::move(build)) {}
    ~DeferredAudioDevices() override;

    // Registering a callback is already a first use and triggers the build.
    void setOnChange(ChangeCallback callback) override;
    void setOnAutomationError(AutomationErrorCallback callback) override;
    std::vector<UtilityAudioDevice> devices(UtilityAudioDirection d) override;
    void setAutomation(bool priorityEnabled, bool volumeMemoryEnabled) override;
    AutomationState automationState() override;
    std::map<UtilityAudioDirection, std::string> automationFailures() override;
    void setOrder(const std::vector<std::string>& order, UtilityAudioDirection d) override;
    bool isIncluded(const std::string& uid, UtilityAudioDirection d) override;
    void setIncluded(bool included, const std::string& uid, UtilityAudioDirection d) override;
    void forget(const std::string& uid, UtilityAudioDirection d) override;
    void select(const std::string& uid, UtilityAudioDirection d) override;
    std::string currentDefaultUID(UtilityAudioDirection d) override;
    void setVolume(float volume, const std::string& uid, UtilityAudioDirection d) override;
    void setMicrophoneMuted(bool muted) override;
    bool microphoneMuted() override;
    float balance() override;
    void setBalance(float value) override;
    UtilityOutputSampleRateSnapshot outputSampleRate() override;
    UtilityOutputSampleRateSnapshot setOutputSampleRate(double rate,
                                                        const UtilityOutputSampleRateSnapshot& expected) override;
    bool reconnecting() override;

private:
    // Without an argument this gives the built controller; the overload taking a direction lists
    // devices.
    UtilityAudioController& devices();

    // Kept after use, since a build that threw is run again by the next call.
    std::function<Built()> build_;
    std::once_flag once_;
    Built built_;
};

}  // namespace quillmar::utilities::audio
