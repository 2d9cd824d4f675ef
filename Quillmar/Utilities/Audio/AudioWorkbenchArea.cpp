/*
 * Runs the workbench's audio rows: requests go to the audio controller on the audio queue, and
 * their results come back to the main queue, where the published values and row statuses change.
 * onAudioQueue() is that round trip for the reads and most of the changes. A change is usually
 * followed by a read in the same queued task, so the published lists and values are what the
 * controller reports, not what was asked for. Generation counters let a late result be recognised
 * and dropped. The controller's change notices lead to refreshAudioOnly(), which reads everything
 * again.
 */
#include "Quillmar/Utilities/Audio/AudioWorkbenchArea.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>

#include "Quillmar/Utilities/Common/AnchoredPost.h"

namespace quillmar::utilities::audio {
namespace {

using workbench::UtilityWorkbenchText;
using F = UtilityBackendFeatureID;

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
constexpr std::string_view kReconnectingKey = "utility.ui.acdb1c56e2";

// Holds the key and not its words, so a kept text can be worded again after a language change, as
// languageChanged() does.
UtilityWorkbenchText text(std::string_view key) {
    return UtilityWorkbenchText::key(key);
}

// The values may be keyed texts, such as directionWord(), or plain strings, such as a device's
// name.
UtilityWorkbenchText filledTemplate(UtilityWorkbenchText format, std::initializer_list<UtilityWorkbenchText> values) {
    return UtilityWorkbenchText::filled(std::move(format), values);
}

// A percentage as the status shows it: truncated towards zero.
std::string wholePercent(double fraction) {
    // 0.999 gives 99, and a balance of -0.255 gives -25, not -26.
    return std::to_string(static_cast<long>(std::trunc(fraction * 100)));
}

// 48 kHz, 88.2 kHz: whole kilohertz without decimals, the others with what they need.
std::string kilohertzText(double hertz) {
    // 48000 Hz gives 48, equal to its own rounding, so no decimals are printed; 11025 Hz gives
    // 11.025 and takes the second format, which adds no trailing zeros.
    const double k = hertz / 1000;
    char text[64];
    std::snprintf(text, sizeof text, std::round(k) == k ? "%.0f kHz" : "%.6g kHz", k);
    return text;
}

}  // namespace

// An operation that failed, and whether only because the sound server is away.
struct AudioWorkbenchArea::Failure {
    UtilityErrorReport report;
    // Lets fail() put the reconnecting text on the row in place of the error's own words.
    bool serverAway = false;
    // The server had not taken the change when it was read back; it may still take it.
    bool unconfirmed = false;
};

namespace {

// The outcome of an operation that gives nothing back.
std::optional<AudioWorkbenchArea::Failure> failureOf(const std::function<void()>& work) {
    // Turns exceptions into a value on the audio queue, since one thrown there could not reach the
    // main queue's half of the operation.
    try {
        work();
        return std::nullopt;
    } catch (const UtilityAudioError& error) {
        // This handler must stand before the general one, which would take these errors too and
        // lose both flags.
        return AudioWorkbenchArea::Failure{UtilityErrorReport::of(error), isServerAway(error),
                                           error.kind() == UtilityAudioError::Kind::readbackMismatch};
    } catch (const std::exception& error) {
        // Other exceptions tell nothing about the server or a read-back, so both flags stay false.
        return AudioWorkbenchArea::Failure{UtilityErrorReport::of(error)};
    }
}

}  // namespace

// Only keeps the references; no audio work is queued until activate() or a request.
AudioWorkbenchArea::AudioWorkbenchArea(workbench::WorkbenchOperations& operations, platform::DispatchQueue& mainQueue,
                                       platform::DispatchQueue& audioQueue, UtilityAudioController& audio)
    : ops_(operations), mainQueue_(mainQueue), audioQueue_(audioQueue), audio_(audio) {}

void AudioWorkbenchArea::fail(UtilityBackendFeatureID id, const Failure& failure) {
    ops_.fail(id, failure.report);
    // Said in the user's language: nothing is wrong with the device or the request.
    if (failure.serverAway) ops_.reportStatusError(id, text(kReconnectingKey));
}

// Everything one read-back of the audio area found.
struct AudioWorkbenchArea::AudioReading {
    // Taken in the same task as the values below, so it can explain why they are missing.
    bool reconnecting = false;
    std::map<AudioDirection, DirectionSnapshot> directions;
    // Empty when the read failed, which must stay distinct from "not muted".
    std::optional<bool> muted;
    std::optional<float> balance;
    // Starts as a failure, so a rate that was not read cannot pass for a real one.
    RateOutcome rate = RateFailure{};
};

// Copies the typed error out, because the exception ends with its catch block while
// outputSampleRateErrorMessage() needs its kind and status later on the main queue. Other
// exceptions leave only the report.
AudioWorkbenchArea::RateFailure AudioWorkbenchArea::RateFailure::of(const std::exception& error) {
    RateFailure failure{.audio = std::nullopt, .report = UtilityErrorReport::of(error)};
    if (const auto* audio = dynamic_cast<const UtilityAudioError*>(&error)) failure.audio = *audio;
    return failure;
}

// Runs work on the audio queue, then done on the main queue. The work gets the controller and not
// the area, whose state belongs to the main queue, so failures travel inside Result. The area is
// reached through a weak anchor, so done is skipped once it is gone; the controller and the main
// queue are captured by reference and must outlive the queued task.
template <class Result>
void AudioWorkbenchArea::onAudioQueue(std::function<Result(UtilityAudioController&)> work,
                                      std::function<void(AudioWorkbenchArea&, Result)> done) {
    audioQueue_.async([weak = anchor_.weak(), &mainQueue = mainQueue_, &audio = audio_, work = std::move(work),
                       done = std::move(done)] {
        auto result = work(audio);
        // The result is moved out of this closure when it runs, so it can run only once.
        postOnce<AudioWorkbenchArea>(
            mainQueue, weak,
            [done, result = std::move(result)](AudioWorkbenchArea& area) mutable { done(area, std::move(result)); });
    });
}

UtilityWorkbenchText AudioWorkbenchArea::directionWord(AudioDirection direction) {
    // In the user's language: a fixed Korean word would show Korean in every language.
    return text(direction == AudioDirection::output ? "utility.views.audio_output" : "utility.views.audio_input");
}

// Runs on the audio queue as part of a work step, so it reads the controller alone and never the
// area's published values. The included set names only devices from the same list read.
AudioWorkbenchArea::DirectionSnapshot AudioWorkbenchArea::audioSnapshot(UtilityAudioController& controller,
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

// Each published value is a map over both directions: it is copied, one direction is replaced, and
// the whole map is set again, so the other direction keeps what it had.
void AudioWorkbenchArea::publishAudioSnapshot(AudioDirection direction, DirectionSnapshot snapshot) {
    auto devices = audioDevices_.value();
    devices[direction] = std::move(snapshot.devices);
    audioDevices_.set(std::move(devices));
    auto included = audioIncludedUIDs_.value();
    included[direction] = std::move(snapshot.included);
    audioIncludedUIDs_.set(std::move(included));
    auto defaults = defaultAudioUIDs_.value();
    // Without a default the entry is removed, so currentDefaultAudioUID() gives nothing instead of
    // the previous device.
    if (snapshot.defaultUID)
        defaults[direction] = *snapshot.defaultUID;
    else
        defaults.erase(direction);
    defaultAudioUIDs_.set(std::move(defaults));
    // Comes last because it looks up the default that was just published.
    confirmChoiceIfTaken();
}

void AudioWorkbenchArea::confirmChoiceIfTaken() {
    // With choice "b" pending and "a" still the default, nothing changes and the choice goes on
    // waiting; the snapshot that brings "b" as default for the same direction lets it through.
    if (!unconfirmedChoice_ || currentDefaultAudioUID(unconfirmedChoice_->direction) != unconfirmedChoice_->uid) return;
    // The session manager took the choice after it was read back: the server's word replaces
    // the failure shown for it.
    ops_.setStatus(F::audioPriority, filledTemplate(text(kSelectedKey), {unconfirmedChoice_->name}));
    // Cleared so that later snapshots do not write the status again.
    unconfirmedChoice_.reset();
}

// The position in the list is the order that is stored: devices b, a send the uids b, a. Only the
// uids are copied into the task, since the caller's vector may be gone when it runs.
void AudioWorkbenchArea::applyAudioOrder(const std::vector<AudioDevice>& devices, AudioDirection direction) {
    ops_.setStatus(F::audioPriority, filledTemplate(text(kOrderStoringKey), {directionWord(direction)}));
    std::vector<std::string> order;
    for (const auto& device : devices) order.push_back(device.uid);
    onAudioQueue<DirectionSnapshot>(
        [order, direction](UtilityAudioController& audio) {
            audio.setOrder(order, direction);
            return audioSnapshot(audio, direction);
        },
        [direction](AudioWorkbenchArea& area, DirectionSnapshot snapshot) {
            area.publishAudioSnapshot(direction, std::move(snapshot));
            area.ops_.setStatus(F::audioPriority,
                                filledTemplate(text(kOrderStoredKey), {area.directionWord(direction)}));
        });
}

// Sets no status text; the change shows through the included set that is published again.
void AudioWorkbenchArea::setAudioIncluded(bool included, const AudioDevice& device, AudioDirection direction) {
    onAudioQueue<DirectionSnapshot>(
        [included, uid = device.uid, direction](UtilityAudioController& audio) {
            audio.setIncluded(included, uid, direction);
            return audioSnapshot(audio, direction);
        },
        [direction](AudioWorkbenchArea& area, DirectionSnapshot snapshot) {
            area.publishAudioSnapshot(direction, std::move(snapshot));
        });
}

// The name is copied beforehand for the status, because the device may be missing from the list
// once it is forgotten.
void AudioWorkbenchArea::forgetAudio(const AudioDevice& device, AudioDirection direction) {
    onAudioQueue<DirectionSnapshot>(
        [uid = device.uid, direction](UtilityAudioController& audio) {
            audio.forget(uid, direction);
            return audioSnapshot(audio, direction);
        },
        [direction, name = device.name](AudioWorkbenchArea& area, DirectionSnapshot snapshot) {
            area.publishAudioSnapshot(direction, std::move(snapshot));
            area.ops_.setStatus(F::audioPriority, filledTemplate(text(kForgottenKey), {name}));
        });
}

// Tries to make the device the default and then reports one of three outcomes: taken, refused, or
// not confirmed yet. The last is remembered in unconfirmedChoice_, so that a later snapshot can
// still turn the shown failure into a success.
void AudioWorkbenchArea::selectAudio(const AudioDevice& device, AudioDirection direction) {
    ops_.setStatus(F::audioPriority, filledTemplate(text(kDeviceWorkingKey), {device.name}));
    // A newer choice owns the row's status.
    unconfirmedChoice_.reset();
    // When A is chosen and then B, A carries 1 and B carries 2; A's late outcome finds 2 and
    // cannot register itself as the pending choice over B.
    const std::uint64_t stamp = ++selectGeneration_;
    using Outcome = std::pair<std::optional<Failure>, DirectionSnapshot>;
    onAudioQueue<Outcome>(
        [uid = device.uid, direction](UtilityAudioController& audio) {
            auto failure = failureOf([&] { audio.select(uid, direction); });
            // The list is read again whatever the outcome: a refused choice still shows what holds.
            return Outcome{std::move(failure), audioSnapshot(audio, direction)};
        },
        [direction, uid = device.uid, name = device.name, stamp](AudioWorkbenchArea& area, Outcome outcome) {
            // Published before the status is set, so the text naming the selected device is the
            // last one written.
            if (!outcome.first) {
                area.publishAudioSnapshot(direction, std::move(outcome.second));
                area.ops_.setStatus(F::audioPriority, filledTemplate(text(kSelectedKey), {name}));
                return;
            }
            area.fail(F::audioPriority, *outcome.first);
            // Not taken yet is not refused: a session manager may make it the default a moment
            // later, and the read-back its notice brings then says so.
            if (outcome.first->unconfirmed && stamp == area.selectGeneration_)
                area.unconfirmedChoice_ = UnconfirmedChoice{direction, uid, name};
            // Must follow the two steps above: publishing ends in confirmChoiceIfTaken(), so if
            // this second read already shows the chosen device as default, the failure just shown
            // is replaced at once.
            area.publishAudioSnapshot(direction, std::move(outcome.second));
        });
}

// Publishes only the device list for this direction; a volume change needs no new read of the
// default or the included set.
void AudioWorkbenchArea::setAudioVolume(float volume, const AudioDevice& device, AudioDirection direction) {
    ops_.setStatus(F::audioVolume, filledTemplate(text(kDeviceWorkingKey), {device.name}));
    using Outcome = std::pair<std::optional<Failure>, std::vector<AudioDevice>>;
    onAudioQueue<Outcome>(
        [volume, uid = device.uid, direction](UtilityAudioController& audio) {
            auto failure = failureOf([&] { audio.setVolume(volume, uid, direction); });
            // Read after success and failure alike, so the published list is fresh in both cases.
            return Outcome{std::move(failure), audio.devices(direction)};
        },
        [direction, volume, name = device.name](AudioWorkbenchArea& area, Outcome outcome) {
            auto devices = area.audioDevices_.value();
            devices[direction] = std::move(outcome.second);
            area.audioDevices_.set(std::move(devices));
            if (outcome.first)
                area.fail(F::audioVolume, *outcome.first);
            else
                area.ops_.setStatus(F::audioVolume, name + " " + wholePercent(volume) + "%");
        });
}

// While the row is busy, publishAudioReading() leaves the shown balance alone, so a read already
// under way cannot put the earlier value back.
void AudioWorkbenchArea::setBalance(float balance) {
    ops_.setBusy(F::audioBalance, true);
    ops_.setStatus(F::audioBalance, text(kApplyingKey));
    using Outcome = std::pair<std::optional<Failure>, std::optional<float>>;
    onAudioQueue<Outcome>(
        [balance](UtilityAudioController& audio) {
            auto failure = failureOf([&] { audio.setBalance(balance); });
            // Read apart from the change, so a refused change can still show the balance that
            // holds.
            std::optional<float> read;
            try {
                read = audio.balance();
            } catch (const std::exception&) {
                // Unreadable: shown as unavailable below.
            }
            return Outcome{std::move(failure), read};
        },
        [balance](AudioWorkbenchArea& area, Outcome outcome) {
            area.ops_.setBusy(F::audioBalance, false);
            // An unreadable balance marks the control unavailable but keeps the last value in
            // audioBalance_.
            area.audioBalanceAvailable_.set(outcome.second.has_value());
            if (outcome.second) area.audioBalance_.set(*outcome.second);
            if (outcome.first)
                area.fail(F::audioBalance, *outcome.first);
            else
                area.ops_.setStatus(F::audioBalance, filledTemplate(text(kBalanceSetKey), {wholePercent(balance)}));
        });
}

// Reads the whole audio state in one task on the audio queue. The default, mute, balance and rate
// reads each have their own handler, so one that fails leaves the others in the reading.
void AudioWorkbenchArea::refreshAudioOnly() {
    // Makes an earlier read still on its way stale for the sample rate, so only the newest may
    // publish it.
    const std::uint64_t stamp = ++outputSampleRateReadGeneration_;
    onAudioQueue<AudioReading>(
        [](UtilityAudioController& audio) {
            AudioReading reading;
            reading.reconnecting = audio.reconnecting();
            std::map<AudioDirection, std::vector<AudioDevice>> devices;
            for (const auto direction : kUtilityAudioDirections) devices[direction] = audio.devices(direction);
            for (const auto direction : kUtilityAudioDirections) {
                auto& snapshot = reading.directions[direction];
                snapshot.devices = devices[direction];
                for (const auto& device : snapshot.devices)
                    if (audio.isIncluded(device.uid, direction)) snapshot.included.insert(device.uid);
            }
            for (const auto direction : kUtilityAudioDirections) {
                try {
                    // On failure the uid stays empty, and publishing then removes this direction's
                    // default.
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
                reading.rate = audio.outputSampleRate();
            } catch (const std::exception& error) {
                // Unlike mute and balance, the rate keeps its error, because its message tells the
                // reason.
                reading.rate = RateFailure::of(error);
            }
            return reading;
        },
        [stamp](AudioWorkbenchArea& area, AudioReading reading) {
            area.publishAudioReading(stamp, std::move(reading));
        });
}

// Spreads one reading over the published values and the rows' statuses, on the main queue. Device
// lists, mute and balance are taken from any reading; the rate only from the newest one.
void AudioWorkbenchArea::publishAudioReading(std::uint64_t stamp, AudioReading reading) {
    // Only the rate is stamped: a later read or a change under way owns it.
    if (stamp == outputSampleRateReadGeneration_ && !outputSampleRateBusy_.value())
        applyOutputSampleRateSnapshot(reading.rate);
    for (auto& [direction, snapshot] : reading.directions) publishAudioSnapshot(direction, std::move(snapshot));
    microphoneMuteAvailable_.set(reading.muted.has_value());
    audioBalanceAvailable_.set(reading.balance.has_value());
    // A value the user is still moving, or one being applied, is not overwritten by what the
    // device had before.
    if (reading.balance && !audioBalanceEditing_ && !ops_.isBusy(F::audioBalance)) audioBalance_.set(*reading.balance);
    // While the sound server is away nothing can be read, and that is what the rows say.
    const bool wasReconnecting = reconnecting_.value();
    // The previous value was kept just above, because the steps below act on the change from away
    // to back: leftover texts are cleared and the automations set up again once, not on every
    // refresh.
    reconnecting_.set(reading.reconnecting);
    const UtilityWorkbenchText away = text(kReconnectingKey);
    if (!reading.balance) {
        ops_.reportStatusError(F::audioBalance, reading.reconnecting ? away : text(kBalanceUnreadableKey));
    } else {
        ops_.clearStatusError(F::audioBalance);
        // On an ordinary refresh the text is left alone, so the confirmation from setBalance()
        // stays readable.
        if (wasReconnecting) ops_.setStatus(F::audioBalance, "");
    }
    // The live mute state, not saved: it is the device's, not a choice to restore.
    ops_.setToggleValue(F::audioMicMute, reading.muted.value_or(false));
    if (!reading.muted)
        ops_.reportStatusError(F::audioMicMute, reading.reconnecting ? away : text(kMuteUnreadableKey));
    else
        ops_.setStatus(F::audioMicMute, "");
    if (reading.reconnecting) {
        // An automation that is off keeps its own status, as the missing server takes nothing from
        // it.
        for (const auto id : {F::audioPriority, F::audioVolume})
            if (ops_.isOn(id)) ops_.setStatus(id, away);
    } else if (wasReconnecting) {
        // Back: the automations say again what they do, and what failed meanwhile.
        configureAudioAutomation();
    }
}

// Decides whether applying makes sense: a rate was read, no change is under way, the device allows
// changes, and the selection is both offered and different from the current rate.
bool AudioWorkbenchArea::canApplyOutputSampleRate() const {
    const auto& snapshot = outputSampleRate_.value();
    if (!snapshot || outputSampleRateBusy_.value() || !snapshot->isSettable) return false;
    const double selected = selectedOutputSampleRate_.value();
    const auto& rates = snapshot->supportedRates;
    // The comparison is exact, so the selection must be a value taken from the offered rates.
    if (std::find(rates.begin(), rates.end(), selected) == rates.end()) return false;
    // Rates less than 0.5 Hz apart count as the same: 48000 against a reported 47999.8 leaves
    // nothing to apply, while 44100 against 48000 does.
    return std::abs(snapshot->currentRate - selected) >= 0.5;
}

// Changes only the selection and touches no device until applyOutputSampleRate(). The message and
// error mark of an earlier attempt go, as they spoke of another choice.
void AudioWorkbenchArea::selectOutputSampleRate(double rate) {
    selectedOutputSampleRate_.set(rate);
    setOutputSampleRateMessage(std::nullopt);
    outputSampleRateHasError_.set(false);
}

void AudioWorkbenchArea::applyOutputSampleRate() {
    if (!canApplyOutputSampleRate()) return;
    // Copied now, since a later reading may replace the published state before the task runs; the
    // controller gets the state this choice was made against.
    const AudioSampleRate expected = *outputSampleRate_.value();
    const double rate = selectedOutputSampleRate_.value();
    const std::uint64_t stamp = ++outputSampleRateApplyGeneration_;
    // Makes reads already under way stale: one stamped 4 finds 5 when it returns and leaves the
    // rate alone, even if the change has finished by then.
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
            try {
                // Read whether the change worked or threw, so the row returns to the rate that
                // holds.
                outcome.second = audio.outputSampleRate();
            } catch (const std::exception&) {
            }
            return outcome;
        },
        [stamp](AudioWorkbenchArea& area, Outcome outcome) {
            // Only the newest change may clear the busy mark and write its result.
            if (stamp != area.outputSampleRateApplyGeneration_) return;
            // Cleared before the refresh requested at the end, whose rate would be ignored while a
            // change counts as under way.
            area.outputSampleRateBusy_.set(false);
            area.outputSampleRate_.set(outcome.second);
            // The selection falls back to the rate read from the device, or to 0 when there is
            // none to show.
            area.selectedOutputSampleRate_.set(outcome.second ? outcome.second->currentRate : 0);
            if (const auto* failure = std::get_if<RateFailure>(&outcome.first)) {
                area.setOutputSampleRateMessage(area.outputSampleRateErrorMessage(*failure));
                area.outputSampleRateHasError_.set(true);
            } else {
                const auto& set = std::get<AudioSampleRate>(outcome.first);
                area.setOutputSampleRateMessage(filledTemplate(text(kRateSetKey), {kilohertzText(set.currentRate)}));
            }
            // Brings the other values up to date too. The message just set survives if the new
            // reading shows the same device and rate with that rate still offered, because the
            // selection then counts as kept.
            area.refreshAudioOnly();
        });
}

// Takes a new rate reading into the row without undoing a selection the user has made but not yet
// applied.
void AudioWorkbenchArea::applyOutputSampleRateSnapshot(const RateOutcome& result) {
    if (const auto* failure = std::get_if<RateFailure>(&result)) {
        // No snapshot means canApplyOutputSampleRate() refuses until a read succeeds.
        outputSampleRate_.set(std::nullopt);
        selectedOutputSampleRate_.set(0);
        setOutputSampleRateMessage(outputSampleRateErrorMessage(*failure));
        outputSampleRateHasError_.set(true);
        return;
    }
    const auto& snapshot = std::get<AudioSampleRate>(result);
    const auto& current = outputSampleRate_.value();
    const auto& rates = snapshot.supportedRates;
    // With 96000 selected on a device running at 48000, a reading of the same device still at
    // 48000 and still offering 96000 keeps the selection. Another device, another current rate or
    // a list without 96000 moves it to the current rate. This is compared before the new snapshot
    // replaces the previous one.
    const bool keepsSelection = current && current->deviceUID == snapshot.deviceUID &&
                                current->currentRate == snapshot.currentRate &&
                                std::find(rates.begin(), rates.end(), selectedOutputSampleRate_.value()) != rates.end();
    // After a failed read there is no previous snapshot, so a good reading always comes this way
    // and removes the error.
    if (!keepsSelection) {
        selectedOutputSampleRate_.set(snapshot.currentRate);
        setOutputSampleRateMessage(std::nullopt);
        outputSampleRateHasError_.set(false);
    }
    outputSampleRate_.set(snapshot);
    // Comes after the reset above, which would otherwise wipe this message.
    if (!snapshot.isSettable || rates.empty()) {
        setOutputSampleRateMessage(text(kRateNotSettableKey));
        outputSampleRateHasError_.set(true);
    }
}

// Keeps the keyed text beside the shown string, so languageChanged() can word it again; an empty
// message clears both.
void AudioWorkbenchArea::setOutputSampleRateMessage(std::optional<UtilityWorkbenchText> message) {
    outputSampleRateMessageText_ = std::move(message);
    outputSampleRateMessage_.set(outputSampleRateMessageText_
                                     ? std::optional<std::string>(ops_.shown(*outputSampleRateMessageText_))
                                     : std::nullopt);
}

// Chooses a text by the kind of error and falls back to the error's own description where no text
// fits.
UtilityWorkbenchText AudioWorkbenchArea::outputSampleRateErrorMessage(const RateFailure& failure) const {
    if (!failure.audio) return failure.report.description;
    // Asked before the kind, because with the server away the reason matters more than which call
    // failed.
    if (isServerAway(*failure.audio)) return text(kReconnectingKey);
    using K = UtilityAudioError::Kind;
    switch (failure.audio->kind()) {
        case K::propertyReadFailed:
            // The status number goes into the text, so the failure can still be told from others
            // of its kind.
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
        // These two kinds leave the switch on purpose of the fallback below and show the report's
        // description.
        case K::rollbackFailed:
        case K::outputChanged:
            break;
    }
    return failure.report.description;
}

// Gives nothing both before the first reading and when the last one found no default.
std::optional<std::string> AudioWorkbenchArea::currentDefaultAudioUID(AudioDirection direction) const {
    const auto& defaults = defaultAudioUIDs_.value();
    const auto found = defaults.find(direction);
    if (found == defaults.end()) return std::nullopt;
    return found->second;
}

// A direction not read yet counts as having no included devices.
bool AudioWorkbenchArea::isAudioIncluded(const std::string& uid, AudioDirection direction) const {
    const auto& included = audioIncludedUIDs_.value();
    const auto found = included.find(direction);
    return found != included.end() && found->second.contains(uid);
}

// --- Automation ------------------------------------------------------------------------------

void AudioWorkbenchArea::switchMicrophoneMute(bool enabled, bool previous) {
    // Returns the mute state read back after the change, not the requested one. The closure holds
    // the controller and not the area, so it does not depend on the area still being there.
    ops_.runQueuedToggle(enabled, previous, F::audioMicMute, audioQueue_, [&audio = audio_, enabled] {
        audio.setMicrophoneMuted(enabled);
        return audio.microphoneMuted();
    });
}

// Leaves the toggles and their saved values as they are, so the next activate() sets up the same
// automations again.
void AudioWorkbenchArea::stopAudioAutomation() {
    // An automation set-up still on its way publishes nothing; both automations go off.
    ++audioAutomationGeneration_;
    // Captures only the controller, so the switch-off still runs if the area goes first.
    audioQueue_.async([&audio = audio_] {
        try {
            audio.setAutomation(false, false);
        } catch (const std::exception&) {
            // The devices report their own failures; nothing is left to undo here.
        }
    });
}

void AudioWorkbenchArea::languageChanged() {
    // The rate message is the one text this area words itself through shown(), so it has to be
    // worded again here.
    if (outputSampleRateMessageText_) outputSampleRateMessage_.set(ops_.shown(*outputSampleRateMessageText_));
}

// The toggle is set first because configureAudioAutomation() reads both toggles back from there
// and sends them to the controller together.
void AudioWorkbenchArea::switchAudioAutomation(bool enabled, UtilityBackendFeatureID id) {
    ops_.setToggleValue(id, enabled);
    ops_.setStatus(id, text(kApplyingKey));
    ops_.saveToggles();
    configureAudioAutomation();
}

// Brings the controller in line with the two automation toggles and then writes the state it
// reports back to the rows. It runs on activation, on a switch, and when the sound server returns.
void AudioWorkbenchArea::configureAudioAutomation() {
    // Both toggles are read here on the main queue and travel as plain values, so the task never
    // touches ops_.
    const bool priority = ops_.isOn(F::audioPriority);
    const bool volume = ops_.isOn(F::audioVolume);
    // After two quick switches stamped 3 and 4, the result of 3 is dropped, so it cannot flip the
    // toggles back.
    const std::uint64_t stamp = ++audioAutomationGeneration_;
    struct Outcome {
        UtilityAudioController::AutomationState state;
        std::map<AudioDirection, std::string> failures;
    };
    const auto weak = anchor_.weak();
    auto& mainQueue = mainQueue_;
    onAudioQueue<Outcome>(
        [weak, &mainQueue, priority, volume](UtilityAudioController& audio) {
            // Both callbacks are set before the automation starts, so a change or error it causes
            // right away is not missed. They hold a weak anchor and move to the main queue before
            // touching the area.
            audio.setOnChange([weak, &mainQueue] {
                mainQueue.async([weak] {
                    base::WeakAnchor<AudioWorkbenchArea>::with(
                        weak, [](AudioWorkbenchArea& area) { area.refreshAudioOnly(); });
                });
            });
            // The error is only a reference during the call, so its text is copied before the
            // post.
            audio.setOnAutomationError([weak, &mainQueue](AudioDirection direction, const UtilityAudioError& error) {
                base::WeakAnchor<AudioWorkbenchArea>::post(
                    mainQueue, weak, [direction, description = std::string(error.what())](AudioWorkbenchArea& area) {
                        const auto message =
                            filledTemplate(text(kAutomationFailureKey), {area.directionWord(direction), description});
                        // Shown only on the automations that are on at this moment.
                        if (area.ops_.isOn(F::audioPriority)) area.ops_.reportStatusError(F::audioPriority, message);
                        if (area.ops_.isOn(F::audioVolume)) area.ops_.reportStatusError(F::audioVolume, message);
                    });
            });
            audio.setAutomation(priority, volume);
            return Outcome{audio.automationState(), audio.automationFailures()};
        },
        [stamp](AudioWorkbenchArea& area, Outcome outcome) {
            if (stamp != area.audioAutomationGeneration_) return;
            const auto [p, v] = std::pair{outcome.state.priority, outcome.state.volumeMemory};
            // The controller's answer decides: an automation that was asked for but did not start
            // goes back to off.
            area.ops_.setToggleValue(F::audioPriority, p);
            area.ops_.setToggleValue(F::audioVolume, v);
            area.ops_.setStatus(F::audioPriority, text(p ? kAutomationOnKey : kAutomationOffKey));
            area.ops_.setStatus(F::audioVolume, text(v ? kAutomationOnKey : kAutomationOffKey));
            // Joins the failures of both directions into one text, separated by a dot; with a
            // single failure no separator is added.
            std::optional<UtilityWorkbenchText> list;
            for (const auto direction : kUtilityAudioDirections) {
                const auto found = outcome.failures.find(direction);
                if (found == outcome.failures.end()) continue;
                auto failure =
                    filledTemplate(text(kAutomationFailureKey), {area.directionWord(direction), found->second});
                if (!list) {
                    list = std::move(failure);
                    continue;
                }
                *list += " · ";
                *list += std::move(failure);
            }
            // Reported after the on and off texts, so a failure is not overwritten by them.
            if (list) {
                if (p) area.ops_.reportStatusError(F::audioPriority, *list);
                if (v) area.ops_.reportStatusError(F::audioVolume, *list);
            }
            // Saved again because the reported state may differ from the one
            // switchAudioAutomation() saved.
            area.ops_.saveToggles();
        });
}

namespace {

using workbench::WorkbenchControl;
using workbench::WorkbenchDetailKind;
using workbench::WorkbenchFeatureRow;
using Section = UtilityWorkbenchCategory;

// The three rows with a toggle control must match the ids setToggle() accepts. The balance row has
// no switch; its value goes through setBalance().
constexpr std::array<WorkbenchFeatureRow, 4> kAudioRows{{
    {.id = UtilityBackendFeatureID::audioPriority,
     .section = Section::audio,
     .control = WorkbenchControl::configurableToggle,
     .titleKey = "utility.ui.1b595d9b95",
     .summaryKey = "utility.ui.2b215a2296",
     .conditionKey = "utility.ui.be837ff12d",
     .actionTitleKey = "utility.ui.bedec7a865",
     .detail = WorkbenchDetailKind::audioDevices,
     .approvedCopy = 1,
     .explanationKey = "utility.ui.513e363791",
     .place = 10},
    {.id = UtilityBackendFeatureID::audioVolume,
     .section = Section::audio,
     .control = WorkbenchControl::configurableToggle,
     .titleKey = "utility.ui.06bae293cc",
     .summaryKey = "utility.ui.32fc4a7b29",
     .conditionKey = "utility.ui.93e15c7241",
     .actionTitleKey = "utility.ui.1b8d0ae9e5",
     .detail = WorkbenchDetailKind::audioDevices,
     .approvedCopy = 2,
     .explanationKey = "utility.ui.ffdc43f4cc",
     .place = 20},
    {.id = UtilityBackendFeatureID::audioMicMute,
     .section = Section::audio,
     .control = WorkbenchControl::toggle,
     .titleKey = "utility.ui.7ad7b20e74",
     .summaryKey = "utility.ui.39b6682130",
     .conditionKey = "utility.ui.53f22f28f4",
     .approvedCopy = 3,
     .place = 30},
    {.id = UtilityBackendFeatureID::audioBalance,
     .section = Section::audio,
     .control = WorkbenchControl::detail,
     .titleKey = "utility.ui.7142ba9200",
     .summaryKey = "utility.ui.85205fe21b",
     .conditionKey = "utility.ui.51e7639042",
     .actionTitleKey = "utility.ui.52d434ef38",
     .approvedCopy = 4,
     .place = 40,
     .editsInline = true},
}};

}  // namespace

// The rows are constants of static storage, so the span stays valid after the area is gone.
std::span<const WorkbenchFeatureRow> AudioWorkbenchArea::rows() {
    return kAudioRows;
}

// Returns false for an id that is not one of this area's toggles, the balance row included, and
// changes nothing then; true means the switch was taken up, not that it has finished.
bool AudioWorkbenchArea::setToggle(bool enabled, UtilityBackendFeatureID id) {
    if (id == UtilityBackendFeatureID::audioMicMute) {
        switchMicrophoneMute(enabled, ops_.isOn(id));
        return true;
    }
    if (id != UtilityBackendFeatureID::audioPriority && id != UtilityBackendFeatureID::audioVolume) return false;
    switchAudioAutomation(enabled, id);
    return true;
}

void AudioWorkbenchArea::activate() {
    ops_.lifecycleStep("activate", "audio-automation", [this] { configureAudioAutomation(); });
}

// Returns before the automations are off, since the switch-off is only queued.
void AudioWorkbenchArea::deactivate() {
    stopAudioAutomation();
}

}  // namespace quillmar::utilities::audio
