#include "Quillmar/Utilities/Equaliser/EqualizerController.h"

#include <algorithm>
#include <cmath>

#include "shared/Text/FoldedText.h"
#include "shared/Text/UnicodeText.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::utilities::equaliser {
namespace {

constexpr std::string_view kDeviceBeforePoll = "utility.ui.0b576e05ee";
constexpr std::string_view kUnsupported = "utility.ui.41cd70d618";
constexpr std::string_view kStarting = "utility.ui.fd34aa18d0";
constexpr std::string_view kStopping = "utility.ui.8e0daf67b4";
constexpr std::string_view kStartFailed = "utility.ui.6533c98944";
constexpr std::string_view kStoppedOnItsOwn = "utility.ui.cdb4536fe2";
constexpr std::string_view kCleanupFailed = "utility.ui.0511c1aea0";
constexpr std::string_view kStatusCleanup = "utility.ui.558ca650df";
constexpr std::string_view kStatusSleeping = "utility.ui.f9840440ac";
constexpr std::string_view kNoOutputDevice = "utility.ui.fbc808dc8c";
constexpr std::string_view kStatusOff = "utility.ui.6609ccb10f";
constexpr std::string_view kStatusBypassed = "utility.ui.0946202a1f";
constexpr std::string_view kReconnecting = "utility.ui.acdb1c56e2";
constexpr std::string_view kStatusRunning = "utility.ui.70440edd08";
constexpr std::string_view kNameInvalid = "utility.ui.f6f3873035";
constexpr std::string_view kNameTaken = "utility.ui.dfdc1c86de";
constexpr std::uint32_t kBandMask = (1u << kBandCount) - 1;

bool isFinite(float value) {
    return std::isfinite(value);
}

}  // namespace

const EqualizerPreset* EqualizerController::State::selectedPreset() const {
    const auto found = std::find_if(presets.begin(), presets.end(),
                                    [&](const EqualizerPreset& preset) { return preset.id == selectedPresetID; });
    return found == presets.end() ? nullptr : &*found;
}

bool EqualizerController::State::hasUnsavedChanges() const {
    if (const EqualizerPreset* preset = selectedPreset())
        return !(preset->gains == gains && preset->outputGainDB == outputGainDB &&
                 preset->autoClipping == autoClipping);
    return selectedPresetID == kCustomPresetID;
}

EqualizerController::EqualizerController(EqualizerControllerEnvironment environment, Options options)
    : env_(std::move(environment)),
      deviceProvider_(env_.deviceProvider),
      monitor_(options.monitor),
      status_(key(kStatusOff)),
      deviceName_(key(kDeviceBeforePoll)),
      runtimeAllowed_(options.runtimeAllowed) {
    if (!deviceProvider_) {
        EqualizerEngine* engine = &env_.engine;
        deviceProvider_ = [engine] { return engine->defaultOutput(); };
    }
    loadSavedState();
    languageSubscription_ = env_.selectedLanguage.subscribe([this](const std::string&) { publish(); });
    if (monitor_ && env_.sleepNotices) {
        const Weak weak = anchor_.weak();
        auto hop = [this, weak](void (EqualizerController::*handler)()) {
            return [queue = &env_.mainQueue, weak, handler] {
                base::WeakAnchor<EqualizerController>::post(*queue, weak, [handler](auto& self) {
                    (self.*handler)();
                    self.publish();
                });
            };
        };
        sleepObservation_ = env_.sleepNotices->observe(
            {.willSleep = hop(&EqualizerController::willSleep), .didWake = hop(&EqualizerController::didWake)});
    }
    // Whether this system can run the equaliser may take the sound server a moment to say.
    state_.busy = true;
    checkCapability();
    publish();
}

void EqualizerController::checkCapability() {
    const Weak weak = anchor_.weak();
    env_.audioQueue.async([engine = &env_.engine, main = &env_.mainQueue, weak] {
        auto reason = engine->unsupportedReason();
        base::WeakAnchor<EqualizerController>::post(*main, weak, [reason = std::move(reason)](auto& self) {
            self.finishCapabilityCheck(reason);
            self.publish();
        });
    });
}

EqualizerController::~EqualizerController() = default;

std::string EqualizerController::translated(const Text& text) const {
    if (text.key.empty()) return text.literal;
    return env_.localizer.tr(text.key, env_.selectedLanguage.value());
}

void EqualizerController::publish() {
    updateMonitoring();
    state_.status = translated(status_);
    state_.error = error_ ? std::optional<std::string>(translated(*error_)) : std::nullopt;
    state_.currentDeviceName = translated(deviceName_);
    if (!(state_ == published_.value())) published_.set(state_);
}

// ---- saved state -----------------------------------------------------------------------------

void EqualizerController::loadSavedState() {
    const auto bytes = env_.defaults.data(std::string(SavedState::defaultsKey));
    if (!bytes) return;
    auto loaded = equaliser::loadSavedState(*bytes);
    if (!loaded) return;
    saved_ = std::move(*loaded);
    state_.presets = builtInPresets();
    state_.presets.insert(state_.presets.end(), saved_.presets.begin(), saved_.presets.end());
    state_.rememberDevice = saved_.rememberDevice;
    applySelection(saved_.lastSelection);
    // Whether it may be on is known once the engine said the system can run it.
    state_.enabled = false;
}

void EqualizerController::persist() {
    saved_.presets.clear();
    for (const auto& preset : state_.presets)
        if (!preset.isBuiltIn) saved_.presets.push_back(preset);
    const auto bytes = encodeSavedState(saved_);
    if (!bytes.empty()) env_.defaults.setData(std::string(SavedState::defaultsKey), bytes);
}

std::optional<std::string> EqualizerController::validatedName(const std::string& name, const std::string* excludingID) {
    const std::string trimmed = shared::UnicodeText::trimmingWhitespaceAndNewlines(name);
    if (trimmed.empty() || shared::UnicodeText::characterCount(trimmed) > kMaxPresetNameCharacters ||
        shared::UnicodeText::containsControlCharacter(trimmed)) {
        error_ = key(kNameInvalid);
        return std::nullopt;
    }
    const shared::FoldedText folded(trimmed);
    const std::string& language = env_.selectedLanguage.value();
    for (const auto& preset : state_.presets) {
        if (excludingID && preset.id == *excludingID) continue;
        if (shared::FoldedText(preset.name) == folded ||
            shared::FoldedText(preset.displayName(env_.localizer, language)) == folded) {
            error_ = key(kNameTaken);
            return std::nullopt;
        }
    }
    return trimmed;
}

// ---- lifecycle -------------------------------------------------------------------------------

void EqualizerController::finishCapabilityCheck(std::optional<std::string> reason) {
    capabilityKnown_ = true;
    state_.busy = false;
    if (terminating_) return;
    if (reason) {
        state_.supported = false;
        state_.enabled = false;
        status_ = key(kUnsupported);
        // A sound server that starts after the app (or comes back) is found again: asked again
        // later, less often the longer it stays away.
        const Duration delay = capabilityRetry_;
        capabilityRetry_ = std::min(capabilityRetry_ * 2, std::chrono::duration_cast<Duration>(capabilityRetryMaximum));
        env_.mainQueue.asyncAfter(delay, [weak = anchor_.weak()] {
            base::WeakAnchor<EqualizerController>::with(weak, [](auto& self) {
                if (!self.terminating_) self.checkCapability();
            });
        });
        return;
    }
    capabilityRetry_ = std::chrono::duration_cast<Duration>(capabilityRetryFirst);
    state_.supported = true;
    status_ = key(kStatusOff);
    state_.enabled = runtimeAllowed_ && saved_.enabled.value_or(false);
    if (!monitor_) return;
    // On or off, the card shows the output the user listens to. Each poll asks the engine, whose
    // route hears the server's changes and answers from memory: no request reaches the server.
    timer_ = std::make_unique<platform::RepeatingTimer>(env_.mainQueue, pollInterval, [this] {
        poll();
        publish();
    });
    poll();
}

void EqualizerController::updateMonitoring() {
    if (!timer_) return;
    // The poll follows the output and the meters for whoever needs them: the card while it is
    // on screen, and the equaliser itself while it is on (an engine that stops on its own is
    // noticed). Off and out of sight, nothing wakes for it.
    const bool wanted = !terminating_ && (watched_ || state_.enabled || state_.running || state_.busy);
    if (wanted && !timer_->isRunning())
        timer_->start();
    else if (!wanted && timer_->isRunning())
        timer_->stop();
}

void EqualizerController::setWatched(bool watched) {
    if (watched == watched_ || terminating_) return;
    watched_ = watched;
    // What changed while nobody looked is read at once, not a quarter of a second later.
    if (watched && timer_ && !timer_->isRunning()) poll();
    updateMonitoring();
}

void EqualizerController::setRuntimeAccess(bool allowed) {
    if (allowed == runtimeAllowed_ || terminating_) return;
    runtimeAllowed_ = allowed;
    // Before the capability check ends, its end decides; an unsupported system never starts.
    if (capabilityKnown_ && state_.supported) {
        state_.enabled = allowed && saved_.enabled.value_or(false);
        reconcile();
    }
    publish();
}

void EqualizerController::setEnabled(bool on) {
    if (!capabilityKnown_ || !state_.supported || terminating_ || (on && !runtimeAllowed_)) return;
    state_.enabled = on;
    saved_.enabled = on;
    persist();
    error_.reset();
    reconcile();
    publish();
}

void EqualizerController::shutdownSynchronously() {
    if (terminating_) return;
    terminating_ = true;
    ++generation_;
    timer_.reset();
    sleepObservation_.reset();
    env_.audioQueue.sync([engine = &env_.engine] { engine->stop(); });
}

void EqualizerController::onAudioQueue(std::function<void(EqualizerEngine&)> work) {
    env_.audioQueue.async([engine = &env_.engine, work = std::move(work)] { work(*engine); });
}

EqualizerController::Snapshot EqualizerController::takeSnapshot(
    EqualizerEngine& engine, const std::function<EqualizerOutputDevice()>& provider) {
    Snapshot snapshot;
    // The system could run the equaliser when the controller began (or it would not poll): a
    // reason now means the sound server went away.
    snapshot.serverAway = engine.unsupportedReason().has_value();
    // Whether it runs, and why it stopped, before the output: the engine may stop on its own
    // at any moment, and a running engine names the output it plays to where a stopped one
    // names the system's default. Read the other way round, an engine that stopped in between
    // would pair its old output with "not running" and look as if it had stopped on that output.
    snapshot.running = engine.running();
    snapshot.error = engine.lastError();
    snapshot.device = provider();
    snapshot.cleanupPending = engine.cleanupPending();
    snapshot.clippedFrames = engine.clippedFrames();
    snapshot.effectiveOutputGainDB = engine.effectiveOutputGainDB();
    snapshot.overloadBands = engine.takeOverloadBands();
    return snapshot;
}

void EqualizerController::reconcile() {
    if (terminating_) return;
    const std::uint64_t generation = ++generation_;
    const bool shouldRun = runtimeAllowed_ && state_.enabled && !sleeping_ && !state_.currentDeviceUID.empty();
    const auto gains = state_.gains;
    const float outputGain = state_.outputGainDB;
    const bool autoClipping = state_.autoClipping;
    const bool bypass = state_.bypass;
    const std::string expectedUID = state_.currentDeviceUID;

    state_.busy = true;
    state_.clipping = false;
    ++indicatorRevision_;
    indicatorPending_ = false;
    indicatorCaptureUntil_.reset();
    indicatorDisplayUntil_.reset();
    lastClipped_ = 0;
    state_.overloadBands.clear();
    status_ = key(shouldRun ? kStarting : kStopping);

    env_.audioQueue.async([engine = &env_.engine, main = &env_.mainQueue, provider = deviceProvider_,
                           weak = anchor_.weak(), generation, shouldRun, gains, outputGain, autoClipping, bypass,
                           expectedUID] {
        engine->stop();
        std::string startError;
        if (shouldRun && !engine->cleanupPending()) {
            for (std::size_t i = 0; i < gains.size(); ++i) engine->setBand(static_cast<int>(i), gains[i]);
            engine->setOutputGain(outputGain);
            engine->setAutoClipping(autoClipping);
            engine->setBypass(bypass);
            engine->start(expectedUID, &startError);
        }
        Snapshot snapshot = takeSnapshot(*engine, provider);
        main->async([weak, generation, shouldRun, expectedUID, startError = std::move(startError),
                     snapshot = std::move(snapshot)] {
            base::WeakAnchor<EqualizerController>::with(weak, [&](auto& self) {
                self.finishReconcile(generation, shouldRun, expectedUID, startError, snapshot);
                self.publish();
            });
        });
    });
}

void EqualizerController::finishReconcile(std::uint64_t generation, bool shouldRun, const std::string& expectedUID,
                                          const std::string& startError, const Snapshot& snapshot) {
    if (generation != generation_ || terminating_) return;
    state_.busy = false;
    if (snapshot.device.uid != expectedUID) {
        adoptDevice(snapshot);
        return;
    }
    accept(snapshot, std::nullopt);
    if (snapshot.running) {
        scheduleIndicatorCheck();
    } else if (shouldRun && snapshot.serverAway) {
        // It starts once the server is back and the output is found again.
    } else if (shouldRun && startError.empty() && followsOutputChange(snapshot)) {
        // It started, and its output changed under it before it was looked at (the session
        // manager settles the default a moment after the route took it): as when a poll finds
        // that, starting again finds out where the sound goes now.
        reconcile();
        return;
    } else if (shouldRun) {
        // The saved choice stays on, so the next launch tries again.
        state_.enabled = false;
        error_ = !startError.empty()       ? literal(startError)
                 : !snapshot.error.empty() ? literal(snapshot.error)
                                           : key(kStartFailed);
    }
    updateStatus();
}

void EqualizerController::poll() {
    if (polling_ || state_.busy || terminating_) return;
    polling_ = true;
    const std::uint64_t generation = generation_;
    const std::uint64_t token = indicatorRevision_;
    env_.audioQueue.async([engine = &env_.engine, main = &env_.mainQueue, provider = deviceProvider_,
                           weak = anchor_.weak(), generation, token] {
        Snapshot snapshot = takeSnapshot(*engine, provider);
        base::WeakAnchor<EqualizerController>::post(
            *main, weak, [generation, token, snapshot = std::move(snapshot)](auto& self) {
                self.polling_ = false;
                if (generation != self.generation_ || self.terminating_) return;
                if (snapshot.device.uid != self.state_.currentDeviceUID) {
                    self.adoptDevice(snapshot);
                } else {
                    const bool wasRunning = self.state_.running;
                    self.accept(snapshot, token);
                    // A server that went away takes the route with it; the equaliser stays on
                    // and starts again once the server is back.
                    if (wasRunning && !snapshot.running && self.state_.enabled && !self.sleeping_ &&
                        !snapshot.serverAway) {
                        if (self.followsOutputChange(snapshot)) {
                            // The output changed under it while the system's default still names
                            // the same device: starting again finds out where the sound goes now.
                            self.reconcile();
                            self.publish();
                            return;
                        }
                        // The engine stopped on its own and starting again would not help.
                        self.state_.enabled = false;
                        self.error_ = snapshot.error.empty() ? key(kStoppedOnItsOwn) : literal(snapshot.error);
                    }
                    self.updateStatus();
                }
                self.publish();
            });
    });
}

bool EqualizerController::followsOutputChange(const Snapshot& snapshot) {
    if (snapshot.error != EqualizerEngine::kOutputChangedError) return false;
    // A device whose format keeps changing under a route that was just started on it would be
    // started again and again: the second stop on the same output within the window switches
    // the equaliser off with the reason instead.
    const Duration now = env_.clock.uptime();
    if (lastFollow_ && lastFollow_->uid == snapshot.device.uid &&
        now < lastFollow_->at + std::chrono::duration_cast<Duration>(followWindow))
        return false;
    lastFollow_ = Follow{snapshot.device.uid, now};
    return true;
}

void EqualizerController::setDevice(const EqualizerOutputDevice& device) {
    state_.currentDeviceUID = device.uid;
    if (!device.name.empty())
        deviceName_ = literal(device.name);
    else if (!device.uid.empty())
        deviceName_ = literal(device.uid);
    else
        deviceName_ = key(reconnecting_ ? kDeviceBeforePoll : kNoOutputDevice);
}

void EqualizerController::adoptDevice(const Snapshot& snapshot) {
    reconnecting_ = snapshot.serverAway;
    setDevice(snapshot.device);
    if (state_.rememberDevice) {
        const auto found = saved_.devices.find(snapshot.device.uid);
        applySelection(found == saved_.devices.end() ? Selection{} : found->second);
    }
    reconcile();
}

void EqualizerController::accept(const Snapshot& snapshot, std::optional<std::uint64_t> indicatorToken) {
    state_.running = snapshot.running;
    state_.effectiveOutputGainDB = state_.autoClipping && state_.running && isFinite(snapshot.effectiveOutputGainDB)
                                       ? snapshot.effectiveOutputGainDB
                                       : state_.outputGainDB;
    state_.cleanupPending = snapshot.cleanupPending;
    reconnecting_ = snapshot.serverAway;
    // Without an output the provider names none; the placeholder says so (or, while the server
    // is away, that the output is being looked for).
    if (!snapshot.device.name.empty())
        deviceName_ = literal(snapshot.device.name);
    else if (snapshot.device.uid.empty())
        deviceName_ = key(reconnecting_ ? kDeviceBeforePoll : kNoOutputDevice);
    if (indicatorToken && *indicatorToken == indicatorRevision_ && !indicatorPending_) {
        const Duration now = env_.clock.uptime();
        if (!state_.running || (indicatorDisplayUntil_ && now >= *indicatorDisplayUntil_)) {
            state_.clipping = false;
            state_.overloadBands.clear();
        }
        if (state_.running && indicatorCaptureUntil_ && now < *indicatorCaptureUntil_) {
            const std::uint32_t bands = state_.bypass ? 0 : snapshot.overloadBands & kBandMask;
            const bool clipped = lastClipped_ < snapshot.clippedFrames;
            if (bands || clipped) {
                if (!indicatorDisplayUntil_)
                    indicatorDisplayUntil_ = now + std::chrono::duration_cast<Duration>(indicatorWindow);
                if (clipped) state_.clipping = true;
                for (int band = 0; band < static_cast<int>(kBandCount); ++band)
                    if (bands & (1u << band)) state_.overloadBands.insert(band);
            }
        }
        lastClipped_ = snapshot.clippedFrames;
    }
    // A cleanup waiting for the server to come back finishes on its own then: no error meanwhile,
    // and none left once it is done.
    if (snapshot.cleanupPending && !reconnecting_) {
        error_ = snapshot.error.empty() ? key(kCleanupFailed) : literal(snapshot.error);
        cleanupErrorShown_ = true;
    } else if (cleanupErrorShown_) {
        error_.reset();
        cleanupErrorShown_ = false;
    }
}

void EqualizerController::scheduleIndicatorCheck() {
    const std::uint64_t revision = ++indicatorRevision_;
    state_.clipping = false;
    state_.overloadBands.clear();
    indicatorPending_ = true;
    indicatorCaptureUntil_.reset();
    indicatorDisplayUntil_.reset();
    env_.audioQueue.async([engine = &env_.engine, main = &env_.mainQueue, weak = anchor_.weak(), revision] {
        engine->takeOverloadBands();  // what happened before the change does not count
        const std::uint64_t baseline = engine->clippedFrames();
        base::WeakAnchor<EqualizerController>::post(*main, weak, [revision, baseline](auto& self) {
            if (revision != self.indicatorRevision_ || self.terminating_) return;
            self.lastClipped_ = baseline;
            self.indicatorPending_ = false;
            if (self.state_.running)
                self.indicatorCaptureUntil_ =
                    self.env_.clock.uptime() + std::chrono::duration_cast<Duration>(indicatorWindow);
            else
                self.indicatorCaptureUntil_.reset();
            self.publish();
        });
    });
}

void EqualizerController::updateStatus() {
    if (reconnecting_)
        status_ = key(kReconnecting);
    else if (state_.cleanupPending)
        status_ = key(kStatusCleanup);
    else if (sleeping_)
        status_ = key(kStatusSleeping);
    else if (state_.currentDeviceUID.empty())
        status_ = key(kNoOutputDevice);
    else if (!state_.running)
        status_ = key(kStatusOff);
    else if (state_.bypass)
        status_ = key(kStatusBypassed);
    else
        status_ = key(kStatusRunning);
}

void EqualizerController::willSleep() {
    sleeping_ = true;
    reconcile();
}

void EqualizerController::didWake() {
    sleeping_ = false;
    // The next poll adopts the output afresh, which restarts the route.
    if (state_.enabled) state_.currentDeviceUID.clear();
    poll();
}

// ---- curve and preset operations -----------------------------------------------------------

void EqualizerController::driftFromBuiltIn() {
    const EqualizerPreset* preset = state_.selectedPreset();
    if (preset && preset->isBuiltIn && state_.hasUnsavedChanges()) state_.selectedPresetID = kCustomPresetID;
}

void EqualizerController::rememberSelection() {
    const Selection selection{state_.selectedPresetID, state_.gains, state_.outputGainDB, state_.autoClipping};
    saved_.lastSelection = selection;
    if (state_.rememberDevice && !state_.currentDeviceUID.empty()) saved_.devices[state_.currentDeviceUID] = selection;
    persist();
}

void EqualizerController::applyCurveEdit(std::function<void(EqualizerEngine&)> send) {
    driftFromBuiltIn();
    rememberSelection();
    onAudioQueue(std::move(send));
    scheduleIndicatorCheck();
    publish();
}

void EqualizerController::setBand(int index, float value) {
    if (index < 0 || static_cast<std::size_t>(index) >= state_.gains.size() || !isFinite(value) || terminating_) return;
    const float gain = std::clamp(value, -kBandLimitDB, kBandLimitDB);
    state_.gains[static_cast<std::size_t>(index)] = gain;
    applyCurveEdit([index, gain](EqualizerEngine& engine) { engine.setBand(index, gain); });
}

void EqualizerController::setOutputGain(float value) {
    if (!isFinite(value) || terminating_ || state_.autoClipping) return;
    const float gain = std::clamp(value, kOutputGainMinimumDB, kOutputGainMaximumDB);
    state_.outputGainDB = gain;
    state_.effectiveOutputGainDB = gain;
    applyCurveEdit([gain](EqualizerEngine& engine) { engine.setOutputGain(gain); });
}

void EqualizerController::setAutoClipping(bool on) {
    if (terminating_) return;
    state_.autoClipping = on;
    // While it runs with protection on, the engine's gain arrives with the next poll.
    if (!on || !state_.running) state_.effectiveOutputGainDB = state_.outputGainDB;
    applyCurveEdit([on](EqualizerEngine& engine) { engine.setAutoClipping(on); });
}

void EqualizerController::setBypass(bool on) {
    if (terminating_) return;
    state_.bypass = on;
    onAudioQueue([on](EqualizerEngine& engine) { engine.setBypass(on); });
    scheduleIndicatorCheck();
    updateStatus();
    publish();
}

void EqualizerController::selectPreset(const std::string& id) {
    if (terminating_) return;
    const auto found = std::find_if(state_.presets.begin(), state_.presets.end(),
                                    [&](const EqualizerPreset& preset) { return preset.id == id; });
    if (found == state_.presets.end()) return;
    state_.selectedPresetID = id;
    state_.gains = found->gains;
    state_.outputGainDB = found->outputGainDB;
    state_.autoClipping = found->autoClipping;
    if (!(state_.autoClipping && state_.running)) state_.effectiveOutputGainDB = state_.outputGainDB;
    rememberSelection();
    sendGains();
    publish();
}

void EqualizerController::sendGains() {
    onAudioQueue([gains = state_.gains, outputGain = state_.outputGainDB,
                  autoClipping = state_.autoClipping](EqualizerEngine& engine) {
        for (std::size_t i = 0; i < gains.size(); ++i) engine.setBand(static_cast<int>(i), gains[i]);
        engine.setOutputGain(outputGain);
        engine.setAutoClipping(autoClipping);
    });
    scheduleIndicatorCheck();
}

const EqualizerPreset* EqualizerController::ownSelectedPreset() const {
    const EqualizerPreset* selected = state_.selectedPreset();
    return selected && !selected->isBuiltIn ? selected : nullptr;
}

bool EqualizerController::presetsChanged() {
    error_.reset();
    rememberSelection();
    publish();
    return true;
}

bool EqualizerController::savePreset(const std::string& name) {
    const auto validated = validatedName(name, nullptr);
    if (!validated) {
        publish();
        return false;
    }
    const std::string id = shared::Uuid::random().string();
    state_.presets.push_back({id, *validated, state_.gains, state_.outputGainDB, state_.autoClipping, false});
    state_.selectedPresetID = id;
    return presetsChanged();
}

bool EqualizerController::saveCurrentPreset() {
    const EqualizerPreset* selected = ownSelectedPreset();
    if (!selected) return false;
    for (auto& preset : state_.presets) {
        if (preset.id != state_.selectedPresetID) continue;
        preset.gains = state_.gains;
        preset.outputGainDB = state_.outputGainDB;
        preset.autoClipping = state_.autoClipping;
    }
    return presetsChanged();
}

bool EqualizerController::renamePreset(const std::string& name) {
    const EqualizerPreset* selected = ownSelectedPreset();
    if (!selected) return false;
    const std::string id = selected->id;
    const auto validated = validatedName(name, &id);
    if (!validated) {
        publish();
        return false;
    }
    for (auto& preset : state_.presets)
        if (preset.id == id) preset.name = *validated;
    error_.reset();
    persist();
    publish();
    return true;
}

bool EqualizerController::deletePreset() {
    const EqualizerPreset* selected = ownSelectedPreset();
    if (!selected) return false;
    const std::string id = selected->id;
    std::erase_if(state_.presets, [&](const EqualizerPreset& preset) { return preset.id == id; });
    state_.selectedPresetID = kCustomPresetID;
    for (auto& [uid, selection] : saved_.devices)
        if (selection.presetID == id) selection.presetID = kCustomPresetID;
    if (saved_.lastSelection.presetID == id) saved_.lastSelection.presetID = kCustomPresetID;
    return presetsChanged();
}

void EqualizerController::setRememberDevice(bool on) {
    state_.rememberDevice = on;
    saved_.rememberDevice = on;
    rememberSelection();
    publish();
}

void EqualizerController::applySelection(const Selection& selection) {
    state_.gains = selection.gains;
    state_.outputGainDB = selection.outputGainDB;
    state_.autoClipping = selection.autoClipping;
    state_.effectiveOutputGainDB = state_.outputGainDB;
    const auto found = std::find_if(state_.presets.begin(), state_.presets.end(), [&](const EqualizerPreset& preset) {
        return preset.id == selection.presetID &&
               (!preset.isBuiltIn ||
                (preset.gains == selection.gains && preset.outputGainDB == selection.outputGainDB &&
                 preset.autoClipping == selection.autoClipping));
    });
    state_.selectedPresetID = found == state_.presets.end() ? std::string(kCustomPresetID) : found->id;
}

}  // namespace quillmar::utilities::equaliser
