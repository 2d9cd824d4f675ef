/*
 * Carries the audio controls of the workbench, from device order and volume to the output sample
 * rate and the two automations. An operation is sent to the audio work queue, where the controller
 * is used, and its result returns by value to the main queue, where the model publishes it. Most
 * operations read the controller again after a change, so the page shows what holds and not what
 * was asked. Generation counters, raised on the main queue when work is sent, let a late sample
 * rate or automation result be recognised and dropped.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::workbench {
namespace {

using utilities::UtilityErrorReport;
using utilities::audio::UtilityAudioController;
using utilities::audio::UtilityAudioDirection;
using utilities::audio::UtilityAudioError;
using F = UtilityBackendFeatureID;

// Keys handed to text(), not words to show. Those that go through filledTemplate are given values
// in a fixed order: kReadFailedKey gets a status number, kAutomationFailureKey the direction word
// and then the description.
constexpr std::string_view kApplyingKey = "utility.ui.0619d3235c";
constexpr std::string_view kOrderStoringKey = "utility.ui.412180c902";
constexpr std::string_view kOrderStoredKey = "utility.ui.28f3f4b639";
constexpr std::string_view kForgottenKey = "utility.ui.63d7c1de8e";
constexpr std::string_view kDeviceWorkingKey = "utility.ui.4d2c14889e";
constexpr std::string_view kSelectedKey = "utility.ui.da55dfcd18";
constexpr std::string_view kBalanceSetKey = "utility.ui.38db89afda";
constexpr std::string_view kRateSetKey = "utility.ui.e10a984fd8";
constexpr std::string_view kBalanceUnreadableKey = "utility.ui.1a197499be";
constexpr std::string_view kMuteUnreadableKey = "utility.ui.1e70eca987";
constexpr std::string_view kRateNotSettableKey = "utility.ui.a209876898";
constexpr std::string_view kReadFailedKey = "utility.ui.9159d0c4aa";
constexpr std::string_view kWriteFailedKey = "utility.ui.970336cdfc";
constexpr std::string_view kNotThereKey = "utility.ui.39ad857068";
constexpr std::string_view kNotConfirmedKey = "utility.ui.6d930f3a94";
constexpr std::string_view kAutomationOnKey = "utility.ui.f4a53b277b";
constexpr std::string_view kAutomationOffKey = "utility.ui.6609ccb10f";
constexpr std::string_view kAutomationFailureKey = "utility.ui.3c2e0097c4";

// A percentage as the status shows it: truncated towards zero.
std::string wholePercent(double fraction) {
    // 0.756 gives 75 and -0.756 gives -75, so values of opposite sign show the same figure.
    return std::to_string(static_cast<long>(std::trunc(fraction * 100)));
}

// 48 kHz, 88.2 kHz: whole kilohertz without decimals, the others with what they need.
std::string kilohertzText(double hertz) {
    const double k = hertz / 1000;
    // 48000 Hz is 48 after the division and takes the form without decimals. 44100 is 44.1, which
    // differs from its rounded value, and %.6g writes it as 44.1 without trailing zeros. snprintf
    // stops at the size of the buffer, so an extreme rate is cut short and not written past it.
    char text[64];
    std::snprintf(text, sizeof text, std::round(k) == k ? "%.0f kHz" : "%.6g kHz", k);
    return text;
}

// The outcome of an operation that gives nothing back.
std::optional<UtilityErrorReport> failureOf(const std::function<void()>& work) {
    // A throw would end on the audio queue, away from the model. As a report it can travel to the
    // main queue with the rest of the result. Only exceptions derived from std::exception are
    // turned into one.
    try {
        work();
        return std::nullopt;
    } catch (const std::exception& error) {
        return UtilityErrorReport::of(error);
    }
}

}  // namespace

// Everything one read-back of the audio area found.
struct UtilityWorkbenchModel::AudioReading {
    std::map<AudioDirection, DirectionSnapshot> directions;
    // An empty optional means the value could not be read, which is not the same as unmuted or a
    // balance of 0.
    std::optional<bool> muted;
    std::optional<float> balance;
    // Starts as a failure, so a reading counts as a success only once a rate has been stored.
    RateOutcome rate = RateFailure{};
};

// The exception ends with its handler, so what is needed later is copied out here. An audio error
// keeps its own type beside the general report, because outputSampleRateErrorMessage chooses the
// text by its kind; for other exceptions `audio` stays empty and the report's description is
// shown.
UtilityWorkbenchModel::RateFailure UtilityWorkbenchModel::RateFailure::of(const std::exception& error) {
    RateFailure failure{.audio = std::nullopt, .report = UtilityErrorReport::of(error)};
    if (const auto* audio = dynamic_cast<const UtilityAudioError*>(&error)) failure.audio = *audio;
    return failure;
}

template <class Result>
void UtilityWorkbenchModel::onAudioQueue(std::function<Result(UtilityAudioController&)> work,
                                         std::function<void(UtilityWorkbenchModel&, Result)> done) {
    // The closure holds a weak anchor and no `this`, since the model may be gone by the time the
    // work runs. The main queue and the controller are held by reference and must outlive whatever
    // is still queued. `work` therefore gets only the controller, and whatever it needs from the
    // model has to be captured by value beforehand.
    env_.audioWorkQueue.async([weak = anchor_.weak(), &mainQueue = env_.mainQueue, &audio = env_.areas.audio,
                               work = std::move(work), done = std::move(done)] {
        auto result = work(audio);
        // `mutable` lets the result be moved on into `done`; without it the captured result would
        // be const and would be copied.
        mainQueue.async([weak, done, result = std::move(result)]() mutable {
            base::WeakAnchor<UtilityWorkbenchModel>::with(
                weak, [&](UtilityWorkbenchModel& model) { done(model, std::move(result)); });
        });
    });
}

UtilityWorkbenchText UtilityWorkbenchModel::directionWord(AudioDirection direction) {
    // In the user's language: a fixed Korean word would show Korean in every language.
    return text(direction == AudioDirection::output ? "utility.views.audio_output" : "utility.views.audio_input");
}

// Runs on the audio queue and has no model to turn to, so the controller is passed in. `included`
// is built from the listed devices only: a uid that is not in `devices` is not in the set either.
UtilityWorkbenchModel::DirectionSnapshot UtilityWorkbenchModel::audioSnapshot(UtilityAudioController& controller,
                                                                              AudioDirection direction) {
    DirectionSnapshot snapshot;
    snapshot.devices = controller.devices(direction);
    for (const auto& device : snapshot.devices)
        if (controller.isIncluded(device.uid, direction)) snapshot.included.insert(device.uid);
    try {
        snapshot.defaultUID = controller.currentDefaultUID(direction);
    } catch (const std::exception&) {
        // An unreadable default leaves the direction without one.
    }
    return snapshot;
}

// Main queue side of audioSnapshot. Each of the three maps is copied, changed for this direction
// and set as a whole, so the entries of the other direction stay as they were.
void UtilityWorkbenchModel::publishAudioSnapshot(AudioDirection direction, DirectionSnapshot snapshot) {
    auto devices = audioDevices_.value();
    devices[direction] = std::move(snapshot.devices);
    audioDevices_.set(std::move(devices));
    auto included = audioIncludedUIDs_.value();
    included[direction] = std::move(snapshot.included);
    audioIncludedUIDs_.set(std::move(included));
    auto defaults = defaultAudioUIDs_.value();
    // The erase is needed: without it a default from an earlier snapshot would stay, and
    // currentDefaultAudioUID would go on returning it after the default became unreadable.
    if (snapshot.defaultUID)
        defaults[direction] = *snapshot.defaultUID;
    else
        defaults.erase(direction);
    defaultAudioUIDs_.set(std::move(defaults));
}

// The position in `devices` is the order to store, and only the uids are sent. The published list
// is the one the controller gives back after setOrder, not the one passed in.
void UtilityWorkbenchModel::applyAudioOrder(const std::vector<AudioDevice>& devices, AudioDirection direction) {
    setStatus(F::audioPriority, filledTemplate(text(kOrderStoringKey), {directionWord(direction)}));
    std::vector<std::string> order;
    for (const auto& device : devices) order.push_back(device.uid);
    onAudioQueue<DirectionSnapshot>(
        [order, direction](UtilityAudioController& audio) {
            audio.setOrder(order, direction);
            return audioSnapshot(audio, direction);
        },
        [direction](UtilityWorkbenchModel& model, DirectionSnapshot snapshot) {
            model.publishAudioSnapshot(direction, std::move(snapshot));
            model.setStatus(F::audioPriority,
                            filledTemplate(model.text(kOrderStoredKey), {model.directionWord(direction)}));
        });
}

void UtilityWorkbenchModel::setAudioIncluded(bool included, const AudioDevice& device, AudioDirection direction) {
    // The uid is copied into the closure because `device` is the caller's reference and may be
    // gone before the work runs.
    onAudioQueue<DirectionSnapshot>(
        [included, uid = device.uid, direction](UtilityAudioController& audio) {
            audio.setIncluded(included, uid, direction);
            return audioSnapshot(audio, direction);
        },
        [direction](UtilityWorkbenchModel& model, DirectionSnapshot snapshot) {
            model.publishAudioSnapshot(direction, std::move(snapshot));
        });
}

void UtilityWorkbenchModel::forgetAudio(const AudioDevice& device, AudioDirection direction) {
    onAudioQueue<DirectionSnapshot>(
        [uid = device.uid, direction](UtilityAudioController& audio) {
            audio.forget(uid, direction);
            return audioSnapshot(audio, direction);
        },
        [direction, name = device.name](UtilityWorkbenchModel& model, DirectionSnapshot snapshot) {
            // The name was captured along with the uid, so the status can still name the device
            // whether or not the new snapshot lists it.
            model.publishAudioSnapshot(direction, std::move(snapshot));
            model.setStatus(F::audioPriority, filledTemplate(model.text(kForgottenKey), {name}));
        });
}

void UtilityWorkbenchModel::selectAudio(const AudioDevice& device, AudioDirection direction) {
    setStatus(F::audioPriority, filledTemplate(text(kDeviceWorkingKey), {device.name}));
    using Outcome = std::pair<std::optional<UtilityErrorReport>, DirectionSnapshot>;
    onAudioQueue<Outcome>(
        [uid = device.uid, direction](UtilityAudioController& audio) {
            // The choice is made before the snapshot is taken, so the snapshot already reflects
            // it. A failure is kept as a value, because letting it escape here would skip the
            // second reading.
            auto failure = failureOf([&] { audio.select(uid, direction); });
            // The list is read again whatever the outcome: a refused choice still shows what holds.
            return Outcome{std::move(failure), audioSnapshot(audio, direction)};
        },
        [direction, name = device.name](UtilityWorkbenchModel& model, Outcome outcome) {
            model.publishAudioSnapshot(direction, std::move(outcome.second));
            if (outcome.first)
                model.fail(F::audioPriority, *outcome.first);
            else
                model.setStatus(F::audioPriority, filledTemplate(model.text(kSelectedKey), {name}));
        });
}

void UtilityWorkbenchModel::setAudioVolume(float volume, const AudioDevice& device, AudioDirection direction) {
    setStatus(F::audioVolume, filledTemplate(text(kDeviceWorkingKey), {device.name}));
    using Outcome = std::pair<std::optional<UtilityErrorReport>, std::vector<AudioDevice>>;
    onAudioQueue<Outcome>(
        [volume, uid = device.uid, direction](UtilityAudioController& audio) {
            auto failure = failureOf([&] { audio.setVolume(volume, uid, direction); });
            return Outcome{std::move(failure), audio.devices(direction)};
        },
        [direction, volume, name = device.name](UtilityWorkbenchModel& model, Outcome outcome) {
            // Only the device list was read again, so the included sets and the defaults are left
            // alone. The list carries the volume that was read back, while the status names the
            // one asked for: 0.5 shows as 50%.
            auto devices = model.audioDevices_.value();
            devices[direction] = std::move(outcome.second);
            model.audioDevices_.set(std::move(devices));
            if (outcome.first)
                model.fail(F::audioVolume, *outcome.first);
            else
                model.setStatus(F::audioVolume, name + " " + wholePercent(volume) + "%");
        });
}

void UtilityWorkbenchModel::setBalance(float balance) {
    // The busy mark does more than show progress: while it is set, publishAudioReading leaves the
    // balance alone, so a reading taken before the change cannot put the old value back.
    setBusy(F::audioBalance, true);
    setStatus(F::audioBalance, text(kApplyingKey));
    using Outcome = std::pair<std::optional<UtilityErrorReport>, std::optional<float>>;
    onAudioQueue<Outcome>(
        [balance](UtilityAudioController& audio) {
            auto failure = failureOf([&] { audio.setBalance(balance); });
            std::optional<float> read;
            try {
                read = audio.balance();
            } catch (const std::exception&) {
                // Unreadable: shown as unavailable below.
            }
            return Outcome{std::move(failure), read};
        },
        [balance](UtilityWorkbenchModel& model, Outcome outcome) {
            model.setBusy(F::audioBalance, false);
            model.audioBalanceAvailable_.set(outcome.second.has_value());
            // When the balance cannot be read back, the last value stays and only the availability
            // changes.
            if (outcome.second) model.audioBalance_.set(*outcome.second);
            if (outcome.first)
                model.fail(F::audioBalance, *outcome.first);
            else
                model.setStatus(F::audioBalance, filledTemplate(model.text(kBalanceSetKey), {wholePercent(balance)}));
        });
}

void UtilityWorkbenchModel::refreshAudioOnly() {
    // Raising the counter makes the rate of any reading still under way outdated: if that one
    // holds 4 and this one takes 5, the earlier rate is not applied when it arrives. The other
    // values of the earlier reading are still published.
    const std::uint64_t stamp = ++outputSampleRateReadGeneration_;
    onAudioQueue<AudioReading>(
        [](UtilityAudioController& audio) {
            AudioReading reading;
            std::map<AudioDirection, std::vector<AudioDevice>> devices;
            for (const auto direction : utilities::audio::kUtilityAudioDirections)
                devices[direction] = audio.devices(direction);
            for (const auto direction : utilities::audio::kUtilityAudioDirections) {
                auto& snapshot = reading.directions[direction];
                snapshot.devices = devices[direction];
                for (const auto& device : snapshot.devices)
                    if (audio.isIncluded(device.uid, direction)) snapshot.included.insert(device.uid);
            }
            // Each value has its own try, here and below, so one that cannot be read does not cost
            // the others. A default that fails stays empty, and publishAudioSnapshot then removes
            // the direction's entry.
            for (const auto direction : utilities::audio::kUtilityAudioDirections) {
                try {
                    reading.directions[direction].defaultUID = audio.currentDefaultUID(direction);
                } catch (const std::exception&) {
                }
            }
            try {
                reading.muted = audio.microphoneMuted();
            } catch (const std::exception&) {
            }
            try {
                reading.balance = audio.balance();
            } catch (const std::exception&) {
            }
            try {
                // Unlike the readings above, the rate keeps its error, because the page shows the
                // reason as the rate message.
                reading.rate = audio.outputSampleRate();
            } catch (const std::exception& error) {
                reading.rate = RateFailure::of(error);
            }
            return reading;
        },
        [stamp](UtilityWorkbenchModel& model, AudioReading reading) {
            model.publishAudioReading(stamp, std::move(reading));
        });
}

void UtilityWorkbenchModel::publishAudioReading(std::uint64_t stamp, AudioReading reading) {
    // Only the rate is stamped: a later read or a change under way owns it.
    if (stamp == outputSampleRateReadGeneration_ && !outputSampleRateBusy_.value())
        applyOutputSampleRateSnapshot(reading.rate);
    for (auto& [direction, snapshot] : reading.directions) publishAudioSnapshot(direction, std::move(snapshot));
    // Availability is published apart from the value. An unreadable mute sets the toggle to off
    // further down, and only this flag and the error tell that from a microphone that is really
    // unmuted.
    microphoneMuteAvailable_.set(reading.muted.has_value());
    audioBalanceAvailable_.set(reading.balance.has_value());
    // A reading that arrives during editing or while setBalance is under way may be older than the
    // value on the page, so it must not replace it.
    if (reading.balance && !audioBalanceEditing_ && !busyFeatureIDs_.value().contains(F::audioBalance))
        audioBalance_.set(*reading.balance);
    if (!reading.balance) {
        reportStatusError(F::audioBalance, text(kBalanceUnreadableKey));
    } else if (statusErrors_.value().contains(F::audioBalance)) {
        // Changed on a copy and set as a whole. The check before it avoids setting the errors
        // again when there is no balance entry to remove.
        auto errors = statusErrors_.value();
        errors.erase(F::audioBalance);
        statusErrors_.set(std::move(errors));
    }
    // The live mute state, not saved: it is the device's, not a choice to restore.
    setToggleValue(F::audioMicMute, reading.muted.value_or(false));
    if (!reading.muted)
        reportStatusError(F::audioMicMute, text(kMuteUnreadableKey));
    else
        setStatus(F::audioMicMute, "");
}

bool UtilityWorkbenchModel::canApplyOutputSampleRate() const {
    const auto& snapshot = outputSampleRate_.value();
    if (!snapshot || outputSampleRateBusy_.value() || !snapshot->isSettable) return false;
    const double selected = selectedOutputSampleRate_.value();
    const auto& rates = snapshot->supportedRates;
    // The comparison is exact: a selected rate that is merely close to an offered one does not
    // pass. An empty list of rates refuses every selection.
    if (std::find(rates.begin(), rates.end(), selected) == rates.end()) return false;
    // Rates less than half a hertz apart count as the same. With 44100 running, 44100 has nothing
    // to apply, while 48000 is 3900 away and can be applied.
    return std::abs(snapshot->currentRate - selected) >= 0.5;
}

// Changes the choice on the page only; nothing reaches the device before applyOutputSampleRate.
// The old message and error mark are dropped because they belonged to the earlier choice.
void UtilityWorkbenchModel::selectOutputSampleRate(double rate) {
    selectedOutputSampleRate_.set(rate);
    setOutputSampleRateMessage(std::nullopt);
    outputSampleRateHasError_.set(false);
}

void UtilityWorkbenchModel::applyOutputSampleRate() {
    if (!canApplyOutputSampleRate()) return;
    // Copied before anything is queued, so the controller is given the snapshot this change was
    // based on, even if the model's own has been replaced by then.
    const AudioSampleRate expected = *outputSampleRate_.value();
    const double rate = selectedOutputSampleRate_.value();
    const std::uint64_t stamp = ++outputSampleRateApplyGeneration_;
    // Outdates the readings already on their way, which may hold the rate from before the change.
    // The busy flag alone would not do, since such a reading could arrive after it is cleared.
    ++outputSampleRateReadGeneration_;
    outputSampleRateBusy_.set(true);
    setOutputSampleRateMessage(text(kApplyingKey));
    outputSampleRateHasError_.set(false);
    using Outcome = std::pair<RateOutcome, std::optional<AudioSampleRate>>;
    onAudioQueue<Outcome>(
        [rate, expected](UtilityAudioController& audio) {
            Outcome outcome{RateFailure{}, std::nullopt};
            try {
                outcome.first = audio.setOutputSampleRate(rate, expected);
            } catch (const std::exception& error) {
                outcome.first = RateFailure::of(error);
            }
            // Read again even when the change failed, so the page returns to the rate the device
            // has. If this fails too, there is no snapshot and the selection becomes 0.
            try {
                outcome.second = audio.outputSampleRate();
            } catch (const std::exception&) {
            }
            return outcome;
        },
        [stamp](UtilityWorkbenchModel& model, Outcome outcome) {
            // An outdated result leaves everything alone, the busy flag included, so it cannot end
            // the busy state of a newer change.
            if (stamp != model.outputSampleRateApplyGeneration_) return;
            model.outputSampleRateBusy_.set(false);
            model.outputSampleRate_.set(outcome.second);
            model.selectedOutputSampleRate_.set(outcome.second ? outcome.second->currentRate : 0);
            if (const auto* failure = std::get_if<RateFailure>(&outcome.first)) {
                model.setOutputSampleRateMessage(model.outputSampleRateErrorMessage(*failure));
                model.outputSampleRateHasError_.set(true);
            } else {
                const auto& set = std::get<AudioSampleRate>(outcome.first);
                model.setOutputSampleRateMessage(
                    filledTemplate(model.text(kRateSetKey), {kilohertzText(set.currentRate)}));
            }
            // Has to follow the clearing of the busy flag, which would otherwise be able to hold
            // back the new rate. If the reading finds the same device and rate, and that rate is
            // among those offered, the message set above is kept.
            model.refreshAudioOnly();
        });
}

void UtilityWorkbenchModel::applyOutputSampleRateSnapshot(const RateOutcome& result) {
    if (const auto* failure = std::get_if<RateFailure>(&result)) {
        outputSampleRate_.set(std::nullopt);
        selectedOutputSampleRate_.set(0);
        setOutputSampleRateMessage(outputSampleRateErrorMessage(*failure));
        outputSampleRateHasError_.set(true);
        return;
    }
    const auto& snapshot = std::get<AudioSampleRate>(result);
    const auto& current = outputSampleRate_.value();
    const auto& rates = snapshot.supportedRates;
    // Compares with the previous snapshot, so it must be worked out before outputSampleRate_ is
    // set below. If the device still runs at 48000 and the user has picked an offered 96000, the
    // pick and its message stay. If the device has moved to 44100, the selection follows to 44100
    // and the message goes.
    const bool keepsSelection = current && current->deviceUID == snapshot.deviceUID &&
                                current->currentRate == snapshot.currentRate &&
                                std::find(rates.begin(), rates.end(), selectedOutputSampleRate_.value()) != rates.end();
    if (!keepsSelection) {
        selectedOutputSampleRate_.set(snapshot.currentRate);
        setOutputSampleRateMessage(std::nullopt);
        outputSampleRateHasError_.set(false);
    }
    outputSampleRate_.set(snapshot);
    // Comes after the selection is settled, so this message wins even when the selection was kept.
    // canApplyOutputSampleRate refuses in both of these cases.
    if (!snapshot.isSettable || rates.empty()) {
        setOutputSampleRateMessage(text(kRateNotSettableKey));
        outputSampleRateHasError_.set(true);
    }
}

// The text and its shown string must change together, so messages are set through here; no message
// empties both.
void UtilityWorkbenchModel::setOutputSampleRateMessage(std::optional<UtilityWorkbenchText> message) {
    outputSampleRateMessageText_ = std::move(message);
    outputSampleRateMessage_.set(
        outputSampleRateMessageText_ ? std::optional<std::string>(shown(*outputSampleRateMessageText_)) : std::nullopt);
}

UtilityWorkbenchText UtilityWorkbenchModel::outputSampleRateErrorMessage(const RateFailure& failure) const {
    if (!failure.audio) return failure.report.description;
    using K = UtilityAudioError::Kind;
    // Several kinds share a text where the user sees the same result. The last two have none of
    // their own and fall through to the report's description. There is no default label, so a
    // compiler that warns about unhandled enumerators can point out a new kind.
    switch (failure.audio->kind()) {
        case K::propertyReadFailed:
            return filledTemplate(text(kReadFailedKey), {std::to_string(failure.audio->status())});
        case K::propertyWriteFailed:
            return filledTemplate(text(kWriteFailedKey), {std::to_string(failure.audio->status())});
        case K::deviceNotFound:
        case K::directionUnavailable:
            return text(kNotThereKey);
        case K::propertyUnavailable:
        case K::sampleRateUnavailable:
            return text(kRateNotSettableKey);
        case K::readbackMismatch:
            return text(kNotConfirmedKey);
        case K::rollbackFailed:
        case K::outputChanged:
            break;
    }
    return failure.report.description;
}

std::optional<std::string> UtilityWorkbenchModel::currentDefaultAudioUID(AudioDirection direction) const {
    const auto& defaults = defaultAudioUIDs_.value();
    const auto found = defaults.find(direction);
    if (found == defaults.end()) return std::nullopt;
    return found->second;
}

// False also for a direction that has not been published yet, and for a uid that was not among the
// listed devices.
bool UtilityWorkbenchModel::isAudioIncluded(const std::string& uid, AudioDirection direction) const {
    const auto& included = audioIncludedUIDs_.value();
    const auto found = included.find(direction);
    return found != included.end() && found->second.contains(uid);
}

// --- Automation ------------------------------------------------------------------------------

void UtilityWorkbenchModel::switchAudioAutomation(bool enabled, UtilityBackendFeatureID id) {
    // The toggle has to be set first, because configureAudioAutomation reads both switches through
    // isOn. What is saved here is the wish; the outcome is saved again once the controller has
    // answered.
    setToggleValue(id, enabled);
    setStatus(id, text(kApplyingKey));
    saveToggles();
    configureAudioAutomation();
}

// Sends both switches together, so changing one passes on the present state of the other. The
// handlers are installed again on each call.
void UtilityWorkbenchModel::configureAudioAutomation() {
    const bool priority = isOn(F::audioPriority);
    const bool volume = isOn(F::audioVolume);
    const std::uint64_t stamp = ++audioAutomationGeneration_;
    struct Outcome {
        UtilityAudioController::AutomationState state;
        std::map<AudioDirection, std::string> failures;
    };
    const auto weak = anchor_.weak();
    auto& mainQueue = env_.mainQueue;
    onAudioQueue<Outcome>(
        [weak, &mainQueue, priority, volume](UtilityAudioController& audio) {
            // The controller keeps these handlers beyond this call, so they hold the weak anchor
            // and not the model. They only pass the work on to the main queue, where the model's
            // state is changed.
            audio.setOnChange([weak, &mainQueue] {
                mainQueue.async([weak] {
                    base::WeakAnchor<UtilityWorkbenchModel>::with(
                        weak, [](UtilityWorkbenchModel& model) { model.refreshAudioOnly(); });
                });
            });
            audio.setOnAutomationError([weak, &mainQueue](AudioDirection direction, const UtilityAudioError& error) {
                // `error` is a reference given for the length of the call, so its description is
                // copied before the hop.
                mainQueue.async([weak, direction, description = std::string(error.what())] {
                    base::WeakAnchor<UtilityWorkbenchModel>::with(weak, [&](UtilityWorkbenchModel& model) {
                        const auto message = filledTemplate(model.text(kAutomationFailureKey),
                                                            {model.directionWord(direction), description});
                        // Shown only on the automations that are on at this moment.
                        if (model.isOn(F::audioPriority)) model.reportStatusError(F::audioPriority, message);
                        if (model.isOn(F::audioVolume)) model.reportStatusError(F::audioVolume, message);
                    });
                });
            });
            // Comes after both handlers are in place, so a change or an error raised while the
            // automations start already has somewhere to go.
            audio.setAutomation(priority, volume);
            return Outcome{audio.automationState(), audio.automationFailures()};
        },
        [stamp](UtilityWorkbenchModel& model, Outcome outcome) {
            // Two quick switches may take stamps 5 and 6. The answer to 5 is dropped, or it would
            // set the toggles back to a state the user has already left.
            if (stamp != model.audioAutomationGeneration_) return;
            const auto [p, v] = std::pair{outcome.state.priority, outcome.state.volumeMemory};
            // The toggles take the state the controller reports, which may differ from the one
            // asked for. That is why they are saved again at the end.
            model.setToggleValue(F::audioPriority, p);
            model.setToggleValue(F::audioVolume, v);
            model.setStatus(F::audioPriority, model.text(p ? kAutomationOnKey : kAutomationOffKey));
            model.setStatus(F::audioVolume, model.text(v ? kAutomationOnKey : kAutomationOffKey));
            std::optional<UtilityWorkbenchText> list;
            for (const auto direction : utilities::audio::kUtilityAudioDirections) {
                const auto found = outcome.failures.find(direction);
                if (found == outcome.failures.end()) continue;
                auto failure =
                    filledTemplate(model.text(kAutomationFailureKey), {model.directionWord(direction), found->second});
                // The first failure starts the list and later ones are added after a separator, so
                // a single failure is shown without one. The order is that of
                // kUtilityAudioDirections, not the order in which they happened.
                if (!list) {
                    list = std::move(failure);
                    continue;
                }
                *list += " · ";
                *list += std::move(failure);
            }
            if (list) {
                if (p) model.reportStatusError(F::audioPriority, *list);
                if (v) model.reportStatusError(F::audioVolume, *list);
            }
            model.saveToggles();
        });
}

}  // namespace quillmar::workbench
