/*
 * Moves the user's settings between daemon and app in a cycle of read, apply and follow-up. A read
 * runs on the daemon queue and returns to the main queue as unavailable, absent or loaded: the
 * first may schedule a retry, the second replays the app's stored settings, the third updates the
 * app's state. Two flags, ready and exist, steer what follows: migrations need ready without
 * exist, retries need ready to be down, and the read-back after a refusal needs exist. Queued
 * blocks hold a weak anchor, so they skip their work on this object once it is gone.
 */
#include "Quillmar/ControlCore/CanonicalSettingsSync.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::controlcore {
namespace {

// Narrows the outcome to yes or no: anything but accepted, a partial outcome included, gives
// false. The completion may be empty.
ConfigurationApplier::OutcomeHandler reportingAcceptance(CanonicalSettingsSync::Completion completion) {
    return [completion = std::move(completion)](ConfigurationApplier::Outcome outcome) {
        if (completion) completion(outcome == ConfigurationApplier::Outcome::accepted);
    };
}

}  // namespace

using nlohmann::json;

CanonicalSettingsSync::CanonicalSettingsSync(Collaborators collaborators, Targets targets)
    : c_(collaborators), t_(targets) {}

// Starts over with a full set of retries. If a read is already running, the retries are still
// reset, but no second read starts.
void CanonicalSettingsSync::reconcileDaemonCanonicalUserSettings(const std::string& reason) {
    cancelCanonicalSettingsRetry();
    canonicalSettingsRetryState_.attempt = 0;
    beginDaemonCanonicalSettingsRefresh(reason, CanonicalSettingsRetry::allowed);
}

void CanonicalSettingsSync::reconcileHardwareCapabilitiesAfterRefresh(const std::string& reason) {
    if (profileIsPlaceholder()) return;
    reconcileDaemonCanonicalUserSettings("capability-" + reason);
}

void CanonicalSettingsSync::cancelCanonicalSettingsRetry() {
    // The queued block holds its own pointer to this flag, so the flag must be set before the
    // pointer is dropped; a reset alone would let the block fire.
    if (canonicalSettingsRetryWorkItem_) *canonicalSettingsRetryWorkItem_ = true;
    canonicalSettingsRetryWorkItem_.reset();
}

void CanonicalSettingsSync::beginDaemonCanonicalSettingsRefresh(const std::string& reason,
                                                                CanonicalSettingsRetry retry) {
    // One fetch at a time; a request while one runs is dropped, not queued.
    if (canonicalSettingsRefreshState_.inFlightGeneration) return;
    const std::uint64_t generation = ++canonicalSettingsRefreshState_.generation;
    canonicalSettingsRefreshState_.inFlightGeneration = generation;
    // Both flags stay down while the read runs, so migrations and read-backs after a refusal hold
    // off until an answer is applied.
    daemonCanonicalSettingsReady_ = false;
    daemonCanonicalSettingsExist_ = false;

    // The block on the daemon queue uses these references instead of touching this object from
    // another queue. The daemon client and the main queue must therefore outlive the block.
    auto& daemon = c_.daemon;
    auto& main = c_.mainQueue;
    c_.daemonQueue.async([weak = anchor_.weak(), &daemon, &main, generation, reason, retry] {
        auto result = fetchDaemonCanonicalSettings(daemon);
        main.async([weak, generation, reason, retry, result = std::move(result)] {
            Anchor::with(weak, [&](CanonicalSettingsSync& self) {
                auto& state = self.canonicalSettingsRefreshState_;
                // Turns away a read that was overtaken by a daemon loss: if read 3 is running
                // then, the counter goes to 4 and the result of read 3 is dropped here.
                if (state.generation != generation || state.inFlightGeneration != generation) return;
                // Cleared before the result is applied, so a refresh requested during that step is
                // not dropped as a duplicate.
                state.inFlightGeneration.reset();
                self.applyDaemonCanonicalSettingsFetchResult(result, reason, retry);
            });
        });
    });
}

// Asks whether settings exist before having them reloaded. A reply whose "exists" is anything but
// true counts as absent, which lets the migrations run; no reply counts as unavailable, which does
// not.
DaemonCanonicalSettingsFetchResult CanonicalSettingsSync::fetchDaemonCanonicalSettings(DaemonClient& daemon) {
    const auto state = daemon.getUserSettingsState();
    if (!state) return DaemonCanonicalSettingsFetchResult::unavailable();
    if (shared::ReplyFields::boolean(*state, "exists") != true) return DaemonCanonicalSettingsFetchResult::absent();

    const auto reload = daemon.reloadUserSettingsResponse();
    if (!reload) return DaemonCanonicalSettingsFetchResult::unavailable();
    const auto status = shared::ReplyFields::text(*reload, "status");
    const auto settings = reload->find("settings");
    // Settings that were loaded are usable even if the runtime was only partly restored, so
    // "partial" passes beside "ok". Whatever else fails here is unavailable rather than absent,
    // which keeps the app's old values from being pushed. The end check has to precede is_object,
    // which dereferences the iterator.
    if (shared::ReplyFields::text(*reload, "load_status") != std::optional<std::string>("loaded") ||
        settings == reload->end() || !settings->is_object() || !status || (*status != "ok" && *status != "partial"))
        return DaemonCanonicalSettingsFetchResult::unavailable();
    return DaemonCanonicalSettingsFetchResult::loaded(*settings, *status, shared::ReplyFields::text(*reload, "code"));
}

void CanonicalSettingsSync::applyDaemonCanonicalSettingsFetchResult(const DaemonCanonicalSettingsFetchResult& result,
                                                                    const std::string& reason,
                                                                    CanonicalSettingsRetry retry) {
    using Kind = DaemonCanonicalSettingsFetchResult::Kind;
    switch (result.kind) {
        case Kind::unavailable:
            applyUnavailable(reason, retry);
            return;
        case Kind::absent:
            applyAbsent(reason);
            return;
        case Kind::loaded:
            applyLoaded(result, reason);
            return;
    }
}

void CanonicalSettingsSync::applyUnavailable(const std::string& reason, CanonicalSettingsRetry retry) {
    // The ready flag must be down before a retry is scheduled, because mayReadAgain refuses while
    // it is set.
    daemonCanonicalSettingsReady_ = false;
    daemonCanonicalSettingsExist_ = false;
    print("Quillmar user settings sync skipped (" + reason + "); canonical readback unavailable.");
    if (retry == CanonicalSettingsRetry::allowed) scheduleDaemonCanonicalSettingsRetry(reason);
}

// The daemon has no settings of its own: what the app stored before is pushed to it once.
void CanonicalSettingsSync::applyAbsent(const std::string& reason) {
    // Has to come first: the replays below return at once unless ready is set and exist is not.
    settle(DaemonSettings::absent);
    // Worked out afresh at each absent answer, replacing what the three flags held before.
    pendingLegacyFanMigration_ = t_.fan.hasLegacyUserDefaults();
    pendingLegacyBatteryMigration_ = t_.battery.hasLegacyUserDefaults();
    pendingLegacySleepMigration_ = t_.sleep.hasLegacyUserDefaults();
    // Every later read that finds no file says nothing new: one line per run.
    if (!pendingLegacyFanMigration_ && !pendingLegacyBatteryMigration_ && !pendingLegacySleepMigration_ &&
        !std::exchange(absenceReported_, true))
        print("Quillmar daemon user settings file not found; no legacy user settings were pushed.");
    // Each replay checks its own conditions, so one that has to wait does not hold up the next.
    replayPendingLegacyFanMigration(reason + "-migrate-user-settings");
    replayPendingLegacyBatteryMigration(reason + "-migrate-user-settings");
    replayPendingLegacySleepMigration(reason + "-migrate-user-settings");
    t_.sleepRuntime.reconcileSleepRuntime(reason + "-restore-legacy-app-side-sleep-settings");
}

void CanonicalSettingsSync::applyLoaded(const DaemonCanonicalSettingsFetchResult& result, const std::string& reason) {
    // The state objects are filled before the ready flag goes up and before the sleep runtime is
    // reconciled, so both steps follow the daemon's values.
    syncUserIntentFromDaemonSettings(result.settings);
    if (result.runtimeStatus == "partial")
        print("Quillmar daemon user intent restored; physical runtime remains pending: " +
              result.partialCode.value_or("ERR_RUNTIME_RESTORE_PARTIAL"));
    else
        print("Quillmar daemon user intent and physical runtime restored.");
    settle(DaemonSettings::loaded);
    // From here the daemon's settings win, and any migration still waiting is given up so that it
    // cannot overwrite them.
    pendingLegacyFanMigration_ = false;
    pendingLegacyBatteryMigration_ = false;
    pendingLegacySleepMigration_ = false;
    t_.sleepRuntime.reconcileSleepRuntime(reason + "-restore-app-side-sleep-settings");
}

// A read that found the daemon's answer (settings or none) ends the retries.
void CanonicalSettingsSync::settle(DaemonSettings found) {
    daemonCanonicalSettingsReady_ = true;
    daemonCanonicalSettingsExist_ = found == DaemonSettings::loaded;
    cancelCanonicalSettingsRetry();
    // A later failure gets the whole series of delays again, starting at 1 second.
    canonicalSettingsRetryState_.attempt = 0;
}

// Shared by the retry timer and the probe. The last term keeps at most one delayed read waiting; a
// read already running is not tested here, since the refresh itself drops duplicates.
bool CanonicalSettingsSync::mayReadAgain() const {
    return t_.connection.daemonAvailable && !profileIsPlaceholder() && !daemonCanonicalSettingsReady_ &&
           !canonicalSettingsRetryWorkItem_;
}

void CanonicalSettingsSync::scheduleDaemonCanonicalSettingsRetry(const std::string& reason) {
    if (!mayReadAgain()) return;
    // Taken only after the check above, because nextDelay uses up an attempt. With the default
    // maximum, the first five failed reads lead to waits of 1, 2, 4, 8 and 16 seconds, and the
    // sixth gets no delay and ends the series.
    const auto delay = canonicalSettingsRetryState_.nextDelay();
    if (!delay) return;
    auto item = std::make_shared<bool>(false);
    canonicalSettingsRetryWorkItem_ = item;
    using Duration = platform::Clock::Duration;
    c_.mainQueue.asyncAfter(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(*delay)),
                            [weak = anchor_.weak(), item, reason] {
                                if (*item) return;
                                Anchor::with(weak, [&](CanonicalSettingsSync& self) {
                                    // Cleared before the refresh starts; otherwise a failure of
                                    // that read would find mayReadAgain false and the series would
                                    // stop early.
                                    self.canonicalSettingsRetryWorkItem_.reset();
                                    self.beginDaemonCanonicalSettingsRefresh(reason + "-retry",
                                                                             CanonicalSettingsRetry::allowed);
                                });
                            });
}

// Does nothing while retries remain, for instance at attempt 3 of 5. Its single read may not
// schedule more, so a failure leaves the count exhausted and a later probe can try again.
void CanonicalSettingsSync::probeDaemonCanonicalSettingsAfterExhaustion(const std::string& reason) {
    if (!mayReadAgain() || canonicalSettingsRetryState_.attempt < canonicalSettingsRetryState_.maximumAttempts) return;
    beginDaemonCanonicalSettingsRefresh(reason, CanonicalSettingsRetry::notAllowed);
}

// The sections are independent: one that is missing or not an object leaves its state object as it
// was, and the others are still taken over.
void CanonicalSettingsSync::syncUserIntentFromDaemonSettings(const json& settings) {
    if (!settings.is_object()) return;
    auto section = [&settings](const char* name) -> const json* {
        auto found = settings.find(name);
        return found != settings.end() && found->is_object() ? &*found : nullptr;
    };
    if (const json* fan = section("fan")) t_.fan.syncFromDaemonSettings(*fan);
    if (const json* battery = section("battery")) t_.battery.syncFromDaemonSettings(*battery);
    if (const json* sleep = section("sleep")) t_.sleep.syncFromDaemonSettings(*sleep);
}

void CanonicalSettingsSync::replayPendingLegacyFanMigration(const std::string& reason) {
    // Pushing is allowed only after a read that found no daemon settings. Without that answer, the
    // app's values could replace settings the daemon already holds.
    if (!daemonCanonicalSettingsReady_ || daemonCanonicalSettingsExist_) return;
    // Returns with the pending flag still set, so a later call can send the migration once the
    // profile supports it.
    if (!c_.capabilities.profile.value().supportsSafeFanControl) return;
    if (!pendingLegacyFanMigration_ || legacyFanMigrationInFlight_) return;
    const bool started = applyFanConfigurationNow(reason, [weak = anchor_.weak()](bool accepted) {
        Anchor::with(weak, [&](CanonicalSettingsSync& self) {
            self.legacyFanMigrationInFlight_ = false;
            if (!accepted) {
                self.print("Quillmar legacy fan migration remains pending after daemon rejected the apply.");
                return;
            }
            // The exist flag is not raised here but by a later read; until then the cleared
            // pending flag is what prevents a second push.
            self.pendingLegacyFanMigration_ = false;
            self.print("Quillmar migrated legacy fan UserDefaults to daemon user settings.");
        });
    });
    // Setting the flag after the call relies on the completion coming later on the main queue. A
    // completion run inside the call would have its reset overwritten here, leaving the flag
    // stuck.
    legacyFanMigrationInFlight_ = started;
    if (!started) print("Quillmar legacy fan migration deferred (" + reason + "); the fan apply could not start.");
}

void CanonicalSettingsSync::replayPendingLegacyBatteryMigration(const std::string& reason) {
    if (!daemonCanonicalSettingsReady_ || daemonCanonicalSettingsExist_) return;
    if (!c_.capabilities.profile.value().supportsBatterySMCControl) return;
    if (!pendingLegacyBatteryMigration_ || legacyBatteryMigrationInFlight_) return;
    // A send that does not start stores false, and a refusal lowers the flag without clearing the
    // pending one, so in both cases the next replay may try again.
    legacyBatteryMigrationInFlight_ = applyBatteryConfigurationNow(reason, [weak = anchor_.weak()](bool accepted) {
        Anchor::with(weak, [&](CanonicalSettingsSync& self) {
            self.legacyBatteryMigrationInFlight_ = false;
            if (!accepted) return;
            self.pendingLegacyBatteryMigration_ = false;
            self.print("Quillmar migrated legacy battery UserDefaults to daemon user settings.");
        });
    });
}

void CanonicalSettingsSync::replayPendingLegacySleepMigration(const std::string& reason) {
    if (!daemonCanonicalSettingsReady_ || daemonCanonicalSettingsExist_) return;
    if (!pendingLegacySleepMigration_) return;
    const auto& sleep = t_.sleep;
    // The result is returned directly, so no in-flight flag is needed here. Either keep-alive
    // setting is enough to ask for sleep to be disabled, and a failure leaves the migration
    // pending.
    const auto result = c_.daemon.setSystemSleepDisabledResult(
        sleep.darkKeepAliveEnabled || sleep.displayKeepAliveEnabled, sleep.sleepBatteryCutoffPercent.value(),
        DaemonClient::SleepIntent::persistUserIntent);
    if (!result.succeeded) return;
    pendingLegacySleepMigration_ = false;
    print("Quillmar migrated legacy sleep UserDefaults to daemon user settings (" + reason + ").");
}

void CanonicalSettingsSync::clearCanonicalSettingsOnDaemonLoss() {
    // The daemon that comes back numbers its policies anew: a send it was to answer is left to
    // the records it writes then.
    t_.battery.forgetChargeSend();
    daemonCanonicalSettingsReady_ = false;
    daemonCanonicalSettingsExist_ = false;
    cancelCanonicalSettingsRetry();
    canonicalSettingsRetryState_.attempt = 0;
    // Both steps are needed: the raised generation turns away the old read's result, and the
    // cleared in-flight number lets a new read start without waiting for the old one.
    ++canonicalSettingsRefreshState_.generation;
    canonicalSettingsRefreshState_.inFlightGeneration.reset();
}

bool CanonicalSettingsSync::applyBatteryConfigurationNow(const std::string& reason, Completion completion) {
    const auto configuration = t_.battery.configuration();
    // The same policy as the last one the daemon took is not sent again: its verdict stands.
    const auto signature = configuration.signature();
    // A matching signature still goes to the applier, in skip mode; only the wait for a new charge
    // record is left out.
    const bool sendsAnew = !signature || signature != t_.applier.lastBatteryConfigSignature();
    return sendBattery(reason, configuration, readingBackOnRefusal(reason, reportingAcceptance(std::move(completion))),
                       ConfirmedBatteryConfiguration::skip, sendsAnew);
}

bool CanonicalSettingsSync::sendBattery(const std::string& reason, const BatteryConfiguration& configuration,
                                        ConfigurationApplier::OutcomeHandler handler,
                                        ConfirmedBatteryConfiguration confirmed, bool awaitsRecord) {
    // The send's number is known only once it went out; its reply always comes later, on this
    // queue.
    auto send = std::make_shared<std::optional<std::uint64_t>>();
    const bool sent = t_.applier.applyBattery(reason, configuration, std::move(handler), confirmed,
                                              [weak = anchor_.weak(), send](const ChargeSendAnswer& answer) {
                                                  // Stays empty when nothing was to await a record,
                                                  // and the answer then has no number to be noted
                                                  // under.
                                                  if (!*send) return;
                                                  Anchor::with(weak, [&](CanonicalSettingsSync& self) {
                                                      self.t_.battery.noteChargeSendAnswer(**send, answer);
                                                  });
                                              });
    // The callback shares this slot, so a number written after applyBattery returns still reaches
    // it. A send that did not go out is not noted.
    if (sent && awaitsRecord) *send = t_.battery.noteChargeSend(configuration);
    return sent;
}

bool CanonicalSettingsSync::applyFanConfigurationNow(const std::string& reason, Completion completion) {
    return t_.applier.applyFan(reason, FanConfiguration::of(t_.fan),
                               readingBackOnRefusal(reason, reportingAcceptance(std::move(completion))));
}

bool CanonicalSettingsSync::applyFanConfigurationNow(const std::string& reason, const FanConfiguration& configuration,
                                                     const std::optional<std::string>& presetName,
                                                     FanAnswerCompletion completion) {
    return t_.applier.applyFan(
        reason, configuration, presetName,
        [weak = anchor_.weak(), reason, completion = std::move(completion)](const FanConfigurationAnswer& answer) {
            // This answer type does not fit readingBackOnRefusal, so the refusal is handled here.
            // The completion is called outside the anchor and runs even when this object is gone.
            if (answer.outcome == FanConfigurationAnswer::Outcome::refused)
                Anchor::with(weak, [&](CanonicalSettingsSync& self) { self.showDaemonStateAfterRefusal(reason); });
            if (completion) completion(answer);
        });
}

bool CanonicalSettingsSync::sendBatteryConfigurationNow(const std::string& reason,
                                                        const BatteryConfiguration& configuration,
                                                        ConfigurationApplier::OutcomeHandler handler) {
    // The final true makes even a repeat of the confirmed policy wait for a fresh charge record.
    return sendBattery(reason, configuration, readingBackOnRefusal(reason, std::move(handler)),
                       ConfirmedBatteryConfiguration::resend, true);
}

ConfigurationApplier::OutcomeHandler CanonicalSettingsSync::readingBackOnRefusal(
    const std::string& reason, ConfigurationApplier::OutcomeHandler handler) {
    using Outcome = ConfigurationApplier::Outcome;
    // The read-back starts before the handler runs, so a handler that looks at the ready flag
    // after a refusal may already find it down.
    return [weak = anchor_.weak(), reason, handler = std::move(handler)](Outcome outcome) {
        // A partial answer leaves part of the change out of force, so it is read back too.
        if (outcome == Outcome::refused || outcome == Outcome::partial)
            Anchor::with(weak, [&](CanonicalSettingsSync& self) { self.showDaemonStateAfterRefusal(reason); });
        if (handler) handler(outcome);
    };
}

// After the daemon refused a change the page made, the page would otherwise keep showing
// the refused values as if they were in force. Reading the daemon's settings back puts its
// answer on the page. Only while the daemon holds its own settings: without them the read
// would replay the app's values, which the daemon has just refused.
void CanonicalSettingsSync::showDaemonStateAfterRefusal(const std::string& reason) {
    // Starting a read-back lowers the exist flag, so a second refusal that arrives before the read
    // is applied stops here and the two share one read.
    if (!daemonCanonicalSettingsExist_ || t_.lifecycle.isShuttingDown()) return;
    reconcileDaemonCanonicalUserSettings(reason + "-refused");
}

}  // namespace quillmar::controlcore
