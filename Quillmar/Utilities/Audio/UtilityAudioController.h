#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Audio/UtilityAudioTypes.h"

namespace quillmar::utilities::audio {

// The audio devices area as the workbench reaches it. Each call blocks on the device
// service, so the workbench makes it on its audio work queue; failures are thrown as
// UtilityError (UtilityAudioError for the device controls).
class UtilityAudioController {
public:
    struct AutomationState {
        bool priority = false;
        bool volumeMemory = false;
        bool operator==(const AutomationState&) const = default;
    };
    using ChangeCallback = std::function<void()>;
    using AutomationErrorCallback = std::function<void(UtilityAudioDirection, const UtilityAudioError&)>;

    virtual ~UtilityAudioController() = default;

    // Both are called on the main queue; assigning replaces the previous one.
    virtual void setOnChange(ChangeCallback callback) = 0;
    virtual void setOnAutomationError(AutomationErrorCallback callback) = 0;

    // Automation: the remembered devices of a direction in priority order, which of them take
    // part, and the two automations with the failures they last met.
    virtual std::vector<UtilityAudioDevice> devices(UtilityAudioDirection direction) = 0;
    virtual void setAutomation(bool priorityEnabled, bool volumeMemoryEnabled) = 0;
    virtual AutomationState automationState() = 0;
    virtual std::map<UtilityAudioDirection, std::string> automationFailures() = 0;
    virtual void setOrder(const std::vector<std::string>& order, UtilityAudioDirection direction) = 0;
    virtual bool isIncluded(const std::string& uid, UtilityAudioDirection direction) = 0;
    virtual void setIncluded(bool included, const std::string& uid, UtilityAudioDirection direction) = 0;
    virtual void forget(const std::string& uid, UtilityAudioDirection direction) = 0;
    // Makes the device the default of the direction and reads it back.
    virtual void select(const std::string& uid, UtilityAudioDirection direction) = 0;
    virtual std::string currentDefaultUID(UtilityAudioDirection direction) = 0;

    // Controls, each read back.
    virtual void setVolume(float volume, const std::string& uid, UtilityAudioDirection direction) = 0;
    // Sets the default input device's mute, reads it back and rolls back on a mismatch.
    virtual void setMicrophoneMuted(bool muted) = 0;
    // The mute state of the default input device; throws when there is none or it cannot be read.
    virtual bool microphoneMuted() = 0;
    virtual float balance() = 0;
    virtual void setBalance(float value) = 0;
    virtual UtilityOutputSampleRateSnapshot outputSampleRate() = 0;
    virtual UtilityOutputSampleRateSnapshot setOutputSampleRate(double rate,
                                                                const UtilityOutputSampleRateSnapshot& expected) = 0;

    // The sound server went away and is being reached again: the devices are not readable
    // until it is back, and no failure meanwhile is the devices' own.
    virtual bool reconnecting() { return false; }
};

}  // namespace quillmar::utilities::audio
