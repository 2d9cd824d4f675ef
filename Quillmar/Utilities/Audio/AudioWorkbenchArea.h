#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/Utilities/Audio/UtilityAudioController.h"
#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Common/WorkbenchOperations.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::utilities::audio {

// The workbench's audio area: for each direction the devices the audio controller knows, which
// take part in automatic switching and which is the default; their volumes, the balance, the
// microphone mute and the output sample rate; and the two automations ("audio-priority",
// "audio-volume"). Lives on the main queue; every call hands its work to the audio queue and
// returns, and the outcome is published on the main queue while the area exists.
class AudioWorkbenchArea final : public workbench::TabledWorkbenchArea<AudioWorkbenchArea> {
public:
    using AudioDirection = UtilityAudioDirection;
    using AudioDevice = UtilityAudioDevice;
    using AudioSampleRate = UtilityOutputSampleRateSnapshot;

    // Everything referred to outlives the area and its queues' work.
    AudioWorkbenchArea(workbench::WorkbenchOperations& operations, platform::DispatchQueue& mainQueue,
                       platform::DispatchQueue& audioQueue, UtilityAudioController& audio);
    static constexpr workbench::WorkbenchAreaStart start{.name = "audio", .place = 40};
    // The area as the workbench makes it, its work on `audioQueue`.
    static workbench::WorkbenchAreaMaker maker(platform::DispatchQueue& audioQueue, UtilityAudioController& audio) {
        return [&audioQueue, &audio](const workbench::WorkbenchAreaSupport& support) {
            return std::make_unique<AudioWorkbenchArea>(support.operations, support.mainQueue, audioQueue, audio);
        };
    }

    // The workbench's view of the area: the audio rows, their switches, the automations' start
    // and stop, and the sample-rate message that follows the language.
    static std::span<const workbench::WorkbenchFeatureRow> rows();
    bool setToggle(bool enabled, UtilityBackendFeatureID id) override;
    void activate() override;
    void deactivate() override;

    const base::Published<std::map<AudioDirection, std::vector<AudioDevice>>>& audioDevices() const {
        return audioDevices_;
    }
    const base::Published<std::map<AudioDirection, std::set<std::string>>>& audioIncludedUIDs() const {
        return audioIncludedUIDs_;
    }
    const base::Published<std::map<AudioDirection, std::string>>& defaultAudioUIDs() const { return defaultAudioUIDs_; }
    const base::Published<double>& audioBalance() const { return audioBalance_; }
    const base::Published<bool>& audioBalanceAvailable() const { return audioBalanceAvailable_; }
    const base::Published<bool>& microphoneMuteAvailable() const { return microphoneMuteAvailable_; }
    // The balance slider edits the balance directly and says while it is dragged.
    void setAudioBalanceValue(double balance) { audioBalance_.set(balance); }
    bool audioBalanceEditing() const { return audioBalanceEditing_; }
    void setAudioBalanceEditing(bool editing) { audioBalanceEditing_ = editing; }
    const base::Published<std::optional<AudioSampleRate>>& outputSampleRate() const { return outputSampleRate_; }
    const base::Published<double>& selectedOutputSampleRate() const { return selectedOutputSampleRate_; }
    const base::Published<bool>& outputSampleRateBusy() const { return outputSampleRateBusy_; }
    const base::Published<std::optional<std::string>>& outputSampleRateMessage() const {
        return outputSampleRateMessage_;
    }
    const base::Published<bool>& outputSampleRateHasError() const { return outputSampleRateHasError_; }
    // The sound server went away and is being reached again (as of the last read-back).
    const base::Published<bool>& audioReconnecting() const { return reconnecting_; }

    // Each hands its work to the audio work queue and returns; the outcome is published.
    void applyAudioOrder(const std::vector<AudioDevice>& devices, AudioDirection direction);
    void setAudioIncluded(bool included, const AudioDevice& device, AudioDirection direction);
    void forgetAudio(const AudioDevice& device, AudioDirection direction);
    void selectAudio(const AudioDevice& device, AudioDirection direction);
    void setAudioVolume(float volume, const AudioDevice& device, AudioDirection direction);
    void setBalance(float balance);
    void refreshAudioOnly();
    bool canApplyOutputSampleRate() const;
    void applyOutputSampleRate();
    void selectOutputSampleRate(double rate);
    std::optional<std::string> currentDefaultAudioUID(AudioDirection direction) const;
    bool isAudioIncluded(const std::string& uid, AudioDirection direction) const;

    // The switches: the microphone mute through the workbench's queued toggle, and the two
    // automations.
    void switchMicrophoneMute(bool enabled, bool previous);
    void switchAudioAutomation(bool enabled, UtilityBackendFeatureID id);
    // Hands both automation switches to the audio devices and publishes what they report.
    void configureAudioAutomation();
    // Teardown: a set-up still on its way publishes nothing; both automations go off.
    void stopAudioAutomation();
    // Writes the sample-rate message again in the language selected now.
    void languageChanged() override;

    // An operation that failed (defined with the area's code).
    struct Failure;

private:
    struct AudioReading;
    struct DirectionSnapshot {
        std::vector<AudioDevice> devices;
        std::set<std::string> included;
        std::optional<std::string> defaultUID;
    };
    // A rate that could not be read or set: the device error when it was one.
    struct RateFailure {
        std::optional<UtilityAudioError> audio;
        UtilityErrorReport report;
        static RateFailure of(const std::exception& error);
    };
    using RateOutcome = std::variant<AudioSampleRate, RateFailure>;

    static DirectionSnapshot audioSnapshot(UtilityAudioController& controller, AudioDirection direction);
    void publishAudioSnapshot(AudioDirection direction, DirectionSnapshot snapshot);
    // Says a choice the server had not taken at its read-back is selected, once the rows show
    // it as the default.
    void confirmChoiceIfTaken();
    void publishAudioReading(std::uint64_t stamp, AudioReading reading);
    // Runs `work` with the audio devices on the audio queue and `done` with its result on the
    // main queue, while the area still exists.
    template <class Result>
    void onAudioQueue(std::function<Result(UtilityAudioController&)> work,
                      std::function<void(AudioWorkbenchArea&, Result)> done);
    void applyOutputSampleRateSnapshot(const RateOutcome& result);
    // Marks the feature as failed, in the user's language when only the server is away.
    void fail(UtilityBackendFeatureID id, const Failure& failure);
    workbench::UtilityWorkbenchText outputSampleRateErrorMessage(const RateFailure& failure) const;
    static workbench::UtilityWorkbenchText directionWord(AudioDirection direction);
    void setOutputSampleRateMessage(std::optional<workbench::UtilityWorkbenchText> message);

    workbench::WorkbenchOperations& ops_;
    platform::DispatchQueue& mainQueue_;
    platform::DispatchQueue& audioQueue_;
    UtilityAudioController& audio_;

    base::Published<std::map<AudioDirection, std::vector<AudioDevice>>> audioDevices_{{}};
    base::Published<std::map<AudioDirection, std::set<std::string>>> audioIncludedUIDs_{{}};
    base::Published<std::map<AudioDirection, std::string>> defaultAudioUIDs_{{}};
    base::Published<double> audioBalance_{0.5};
    base::Published<bool> audioBalanceAvailable_{false};
    bool audioBalanceEditing_ = false;
    base::Published<bool> microphoneMuteAvailable_{false};
    base::Published<std::optional<AudioSampleRate>> outputSampleRate_{std::nullopt};
    base::Published<double> selectedOutputSampleRate_{0};
    base::Published<bool> outputSampleRateBusy_{false};
    // What the shown sample-rate message was written from.
    std::optional<workbench::UtilityWorkbenchText> outputSampleRateMessageText_;
    base::Published<std::optional<std::string>> outputSampleRateMessage_{std::nullopt};
    base::Published<bool> outputSampleRateHasError_{false};
    base::Published<bool> reconnecting_{false};
    std::uint64_t outputSampleRateReadGeneration_ = 0;
    std::uint64_t outputSampleRateApplyGeneration_ = 0;
    std::uint64_t audioAutomationGeneration_ = 0;
    // The last choice of a default device, while the server has not been seen to take it.
    struct UnconfirmedChoice {
        AudioDirection direction;
        std::string uid;
        std::string name;
    };
    std::optional<UnconfirmedChoice> unconfirmedChoice_;
    std::uint64_t selectGeneration_ = 0;

    base::WeakAnchor<AudioWorkbenchArea> anchor_{this};  // last: goes first
};

}  // namespace quillmar::utilities::audio
