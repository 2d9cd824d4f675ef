// Keeping the app's copy of the user's settings in step with the daemon's canonical copy.
#include <algorithm>
#include <cctype>
#include <chrono>

#include "Quillmar/ControlCore/LogFormatting.h"
#include "Quillmar/ControlCore/ReplyFields.h"
#include "Quillmar/ControlCore/ThermalManager.h"

namespace quillmar::controlcore {
namespace {

using nlohmann::json;

// Strips blanks at both ends and lowercases the rest, so "  Manual Curve\n" becomes "manual curve"
// with its inner space kept. Text that is empty or all blanks gives an empty string.
std::string trimmedLowercase(std::string text) {
    const char* blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    // The length counts from the first to the last kept character inclusive, hence the + 1: for "
    // ab " they sit at 1 and 2, giving 2.
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    // The unsigned char parameter matters, because std::tolower is undefined for negative values,
    // which bytes of non-ASCII text can have where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Temperature and fan percent are both required, and lacking either yields no point. The id is
// optional: a missing or unparsable one is replaced by a random UUID, so such a point gets a new
// identity on each read.
std::optional<fancurve::CurvePoint> pointFromDaemonSettings(const json& point) {
    if (!point.is_object()) return std::nullopt;
    const auto temperature = ReplyFields::number(point, "temperature");
    const auto fanPercent = ReplyFields::number(point, "fan_percent");
    if (!temperature || !fanPercent) return std::nullopt;
    const auto id = ReplyFields::text(point, "id");
    const auto parsed = id ? shared::Uuid::parse(*id) : std::nullopt;
    return fancurve::CurvePoint{parsed.value_or(shared::Uuid::random()), *temperature, *fanPercent};
}

}  // namespace

// Starts a fresh round: the queued retry is dropped and the attempt count goes back to zero, so
// earlier failures don't use up this round's retries. If a fetch is already running, no second one
// starts and this reason is lost.
void ThermalManager::reconcileDaemonCanonicalUserSettings(const std::string& reason) {
    cancelCanonicalSettingsRetry();
    canonicalSettingsRetryState_.attempt = 0;
    beginDaemonCanonicalSettingsRefresh(reason, true);
}

void ThermalManager::reconcileHardwareCapabilitiesAfterRefresh(const std::string& reason) {
    // With a placeholder profile the hardware is not yet known, and the migrations that may follow
    // a fetch decide by the profile's support flags, so nothing is fetched yet.
    if (env_.capabilities.profile.value().isPlaceholder()) return;
    reconcileDaemonCanonicalUserSettings("capability-" + reason);
}

void ThermalManager::cancelCanonicalSettingsRetry() {
    // The delayed block stays in the queue and holds the same shared flag. Setting it makes the
    // block return when it fires; dropping our pointer lets a new retry be scheduled at once.
    if (canonicalSettingsRetryWorkItem_) *canonicalSettingsRetryWorkItem_ = true;
    canonicalSettingsRetryWorkItem_.reset();
}

void ThermalManager::beginDaemonCanonicalSettingsRefresh(const std::string& reason, bool allowsRetryScheduling) {
    // One fetch at a time; a request while one runs is dropped, not queued.
    if (canonicalSettingsRefreshState_.inFlightGeneration) return;
    // The generation number ties the eventual result to this request. It is stored as the
    // in-flight marker too, and both must still match when the result arrives.
    const std::uint64_t generation = ++canonicalSettingsRefreshState_.generation;
    canonicalSettingsRefreshState_.inFlightGeneration = generation;
    // Until the answer is in, both flags are false, which holds back the legacy replays, since
    // they require ready settings.
    daemonCanonicalSettingsReady_ = false;
    daemonCanonicalSettingsExist_ = false;

    auto& daemon = env_.daemon;
    auto& main = env_.mainQueue;
    env_.daemonQueue.async([weak = weak(), &daemon, &main, generation, reason, allowsRetryScheduling] {
        // This blocking exchange runs on the daemon queue and uses only the daemon client. Manager
        // state is touched after the hop back to the main queue, and only if the manager still
        // exists.
        auto result = fetchDaemonCanonicalSettings(daemon);
        main.async([weak, generation, reason, allowsRetryScheduling, result = std::move(result)] {
            withManager(weak, [&](ThermalManager& self) {
                auto& state = self.canonicalSettingsRefreshState_;
                // Drops results that were overtaken. If fetch 3 is running when the daemon is
                // lost, the generation moves to 4 and the marker is cleared, so the late result of
                // 3 changes nothing, even after a newer fetch has begun.
                if (state.generation != generation || state.inFlightGeneration != generation) return;
                state.inFlightGeneration.reset();
                self.applyDaemonCanonicalSettingsFetchResult(result, reason, allowsRetryScheduling);
            });
        });
    });
}

// Asks first whether a settings file exists and only then requests a reload. The outcomes differ
// in effect: unavailable may lead to a retry, while absent opens the way for legacy migration.
DaemonCanonicalSettingsFetchResult ThermalManager::fetchDaemonCanonicalSettings(DaemonClient& daemon) {
    const auto state = daemon.getUserSettingsState();
    if (!state) return DaemonCanonicalSettingsFetchResult::unavailable();
    // Anything but a true value, including a missing field, counts as absent rather than
    // unavailable.
    if (ReplyFields::boolean(*state, "exists") != true) return DaemonCanonicalSettingsFetchResult::absent();

    const auto reload = daemon.reloadUserSettingsResponse();
    if (!reload) return DaemonCanonicalSettingsFetchResult::unavailable();
    const auto status = ReplyFields::text(*reload, "status");
    const auto settings = reload->find("settings");
    // The settings are accepted only when the load succeeded, they are a JSON object, and the
    // status is "ok" or "partial". Any other reply is treated like no reply, so the app's values
    // stay untouched.
    if (ReplyFields::text(*reload, "load_status") != std::optional<std::string>("loaded") ||
        settings == reload->end() || !settings->is_object() || !status || (*status != "ok" && *status != "partial"))
        return DaemonCanonicalSettingsFetchResult::unavailable();
    return DaemonCanonicalSettingsFetchResult::loaded(*settings, *status, ReplyFields::text(*reload, "code"));
}

void ThermalManager::applyDaemonCanonicalSettingsFetchResult(const DaemonCanonicalSettingsFetchResult& result,
                                                             const std::string& reason, bool allowsRetryScheduling) {
    using Kind = DaemonCanonicalSettingsFetchResult::Kind;
    switch (result.kind) {
        case Kind::unavailable:
            daemonCanonicalSettingsReady_ = false;
            daemonCanonicalSettingsExist_ = false;
            print("Quillmar user settings sync skipped (" + reason + "); canonical readback unavailable.");
            // A probe made after the retries ran out passes false here, so its failure does not
            // start another chain.
            if (allowsRetryScheduling) scheduleDaemonCanonicalSettingsRetry(reason);
            return;

        case Kind::absent:
            // A missing file is still a definite answer, so the state is ready but not existing.
            // That is the one combination in which the legacy replays below will run, so both
            // flags must be set before them.
            daemonCanonicalSettingsReady_ = true;
            daemonCanonicalSettingsExist_ = false;
            // The pending flags are recomputed from the stored defaults on each absent answer, so
            // a migration is attempted only for groups that have an old value.
            pendingLegacyFanMigration_ = hasLegacyFanUserDefaults();
            pendingLegacyBatteryMigration_ = hasLegacyBatteryUserDefaults();
            pendingLegacySleepMigration_ = hasLegacySleepUserDefaults();
            cancelCanonicalSettingsRetry();
            canonicalSettingsRetryState_.attempt = 0;
            if (!pendingLegacyFanMigration_ && !pendingLegacyBatteryMigration_ && !pendingLegacySleepMigration_)
                print("Quillmar daemon user settings file not found; no legacy user settings were pushed.");
            replayPendingLegacyFanMigration(reason + "-migrate-user-settings");
            replayPendingLegacyBatteryMigration(reason + "-migrate-user-settings");
            replayPendingLegacySleepMigration(reason + "-migrate-user-settings");
            reconcileSleepRuntime(reason + "-restore-legacy-app-side-sleep-settings");
            return;

        case Kind::loaded:
            // The daemon's copy wins: its values overwrite the app's before the state is marked
            // ready and before the sleep runtime is reconciled, so that step works from the
            // restored values.
            syncUserIntentFromDaemonSettings(result.settings);
            if (result.runtimeStatus == "partial")
                print("Quillmar daemon user intent restored; physical runtime remains pending: " +
                      result.partialCode.value_or("ERR_RUNTIME_RESTORE_PARTIAL"));
            else
                print("Quillmar daemon user intent and physical runtime restored.");
            daemonCanonicalSettingsReady_ = true;
            daemonCanonicalSettingsExist_ = true;
            // The daemon already holds settings, so old app values must not be pushed over them
            // any more.
            pendingLegacyFanMigration_ = false;
            pendingLegacyBatteryMigration_ = false;
            pendingLegacySleepMigration_ = false;
            cancelCanonicalSettingsRetry();
            canonicalSettingsRetryState_.attempt = 0;
            reconcileSleepRuntime(reason + "-restore-app-side-sleep-settings");
            return;
    }
}

void ThermalManager::scheduleDaemonCanonicalSettingsRetry(const std::string& reason) {
    // A retry makes sense only with a reachable daemon, known hardware and settings still missing.
    // An item already queued blocks a second one, so there is at most one pending retry.
    if (!daemonAvailable || env_.capabilities.profile.value().isPlaceholder() || daemonCanonicalSettingsReady_ ||
        canonicalSettingsRetryWorkItem_)
        return;
    const auto delay = canonicalSettingsRetryState_.nextDelay();
    // No delay means no further retry is queued, and the chain ends here.
    if (!delay) return;
    auto item = std::make_shared<bool>(false);
    canonicalSettingsRetryWorkItem_ = item;
    env_.mainQueue.asyncAfter(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(*delay)),
                              [weak = weak(), item, reason] {
                                  // Checked when the block fires, because a cancel may have come
                                  // at any time since it was queued.
                                  if (*item) return;
                                  withManager(weak, [&](ThermalManager& self) {
                                      // Cleared before the fetch starts; a leftover item would
                                      // make the scheduler refuse the next retry if this fetch
                                      // fails too.
                                      self.canonicalSettingsRetryWorkItem_.reset();
                                      // The suffix accumulates in the logs: "capability-x" becomes
                                      // "capability-x-retry", then "capability-x-retry-retry".
                                      self.beginDaemonCanonicalSettingsRefresh(reason + "-retry", true);
                                  });
                              });
}

void ThermalManager::probeDaemonCanonicalSettingsAfterExhaustion(const std::string& reason) {
    // Runs only once the retry attempts are used up and none is queued, so it never competes with
    // the backoff chain. The slow heartbeat cycle calls it, which keeps a slow check going for a
    // daemon that recovers late.
    if (!daemonAvailable || env_.capabilities.profile.value().isPlaceholder() || daemonCanonicalSettingsReady_ ||
        canonicalSettingsRetryState_.attempt < canonicalSettingsRetryState_.maximumAttempts ||
        canonicalSettingsRetryWorkItem_)
        return;
    beginDaemonCanonicalSettingsRefresh(reason, false);
}

// Copies the daemon's values into the app's observable state, section by section. A missing
// section, or a section that is not an object, is skipped, and most missing fields leave the
// current value alone.
void ThermalManager::syncUserIntentFromDaemonSettings(const json& settings) {
    if (!settings.is_object()) return;
    auto section = [&settings](const char* name) -> const json* {
        auto found = settings.find(name);
        return found != settings.end() && found->is_object() ? &*found : nullptr;
    };

    if (const json* fan = section("fan")) {
        if (auto mode = ReplyFields::text(*fan, "mode")) {
            const std::string normalized = trimmedLowercase(*mode);
            // Three spellings mean manual, after trimming and lowercasing. Any other text, even an
            // unknown word, selects automatic.
            const bool manual = normalized == "manual" || normalized == "manual curve" || normalized == "curve";
            fanMode.set(manual ? FanMode::manual : FanMode::automatic);
        }
        if (auto unified = ReplyFields::boolean(*fan, "unified")) isUnifiedFanControl.set(*unified);
        if (auto smart = ReplyFields::boolean(*fan, "smart_app_preset")) smartAppPresetEnabled.set(*smart);
        if (auto preset = ReplyFields::text(*fan, "preset_name")) currentProfile.set(*preset);
        if (auto left = fan->find("left_curve"); left != fan->end())
            if (auto curve = fanCurveFromDaemonSettings(*left)) currentCurve.set(*curve);
        if (auto right = fan->find("right_curve"); right != fan->end())
            if (auto curve = fanCurveFromDaemonSettings(*right)) currentCurveRight.set(*curve);
    }

    if (const json* battery = section("battery")) {
        if (auto enabled = ReplyFields::boolean(*battery, "limit_enabled")) batteryLimitEnabled.set(*enabled);
        // Out-of-range limits are pulled to the nearest bound: 30 becomes 50 and 120 becomes 100.
        if (auto limit = ReplyFields::integer(*battery, "target_limit"))
            chargeLimit.set(std::clamp<std::int64_t>(*limit, 50, 100));
        if (auto protector = ReplyFields::boolean(*battery, "charge_protector_enabled"))
            chargeProtectorEnabled.set(*protector);
        // The drop is not read from the daemon; any battery section sets it to 5.
        chargeProtectorDropPercent.set(5);
        if (auto drain = ReplyFields::boolean(*battery, "safety_drain_enabled")) safetyDrainEnabled.set(*drain);
        // Unlike its neighbours this is set unconditionally, so a missing target clears an earlier
        // one.
        safetyDrainTargetPercent.set(ReplyFields::integer(*battery, "safety_drain_target_percent"));
        if (auto heat = ReplyFields::boolean(*battery, "heat_protection_enabled")) heatProtectionEnabled.set(*heat);
        if (auto maximum = ReplyFields::number(*battery, "max_battery_temp")) maxBatteryTemp.set(*maximum);
    }

    if (const json* sleep = section("sleep")) {
        if (auto disabled = ReplyFields::boolean(*sleep, "system_sleep_disabled")) {
            // Intent and current state are set together so that they agree after a restore.
            userIntendedDarkKeepAliveEnabled.set(*disabled);
            darkKeepAliveEnabled.set(*disabled);
        }
        if (auto cutoff = ReplyFields::integer(*sleep, "battery_cutoff_percent")) {
            // Both cutoffs take the same normalized value, so the two sleep features stop at the
            // same battery level.
            const auto snapped = normalizedBatteryInterlockPercent(*cutoff);
            sleepBatteryCutoffPercent.set(snapped);
            virtualClamshellBatteryCutoffPercent.set(snapped);
        }
    }
}

// Returns nothing unless there is a name and a non-empty point list, and the caller then keeps its
// current curve.
std::optional<fancurve::FanCurveSettings> ThermalManager::fanCurveFromDaemonSettings(const json& curve) {
    if (!curve.is_object()) return std::nullopt;
    const auto name = ReplyFields::text(curve, "name");
    const auto points = curve.find("points");
    if (!name || points == curve.end() || !points->is_array() || points->empty()) return std::nullopt;

    fancurve::FanCurveSettings result;
    result.name = *name;
    for (const auto& entry : *points) {
        auto point = pointFromDaemonSettings(entry);
        // One bad main point rejects the whole curve, since leaving it out would change the
        // curve's shape. Bad entries in the optional right-hand list are merely skipped.
        if (!point) return std::nullopt;
        result.points.push_back(*point);
    }
    if (auto right = curve.find("right_points"); right != curve.end() && right->is_array())
        for (const auto& entry : *right)
            if (auto point = pointFromDaemonSettings(entry)) result.rightPoints.push_back(*point);
    const auto id = ReplyFields::text(curve, "id");
    // A missing or malformed id gets a random one, so the curve is still usable.
    result.id = (id ? shared::Uuid::parse(*id) : std::nullopt).value_or(shared::Uuid::random());
    result.isSystemPreset = ReplyFields::boolean(curve, "is_system_preset").value_or(false);
    result.appBundleIds = ReplyFields::texts(curve, "app_bundle_ids").value_or(std::vector<std::string>{});
    return result;
}

// True if any old fan setting is stored, whatever its value: a stored false counts too. The curves
// are looked up as data.
bool ThermalManager::hasLegacyFanUserDefaults() const {
    const auto& defaults = env_.defaults;
    return defaults.contains("fanMode") || defaults.contains("isUnifiedFanControl") ||
           defaults.contains("smartAppPresetEnabled") || defaults.data("currentCurve").has_value() ||
           defaults.data("currentCurveRight").has_value();
}

bool ThermalManager::hasLegacyBatteryUserDefaults() const {
    for (const char* key : {"batteryLimitEnabled", "chargeLimit", "chargeProtectorEnabled", "safetyDrainEnabled",
                            "safetyDrainTargetPercent", "heatProtectionEnabled", "maxBatteryTemp"})
        if (env_.defaults.contains(key)) return true;
    return false;
}

bool ThermalManager::hasLegacySleepUserDefaults() const {
    for (const char* key :
         {"darkKeepAliveEnabled", "displayKeepAliveEnabled", "virtualDisplayEnabled", "lockOnLidOpenEnabled"})
        if (env_.defaults.contains(key)) return true;
    return false;
}

void ThermalManager::replayPendingLegacyFanMigration(const std::string& reason) {
    // Migration is allowed only after the daemon has said it has no settings; otherwise old values
    // could replace its own.
    if (!daemonCanonicalSettingsReady_ || daemonCanonicalSettingsExist_) return;
    // The pending flag survives this return, so a later call can still migrate once the profile
    // reports fan control.
    if (!env_.capabilities.profile.value().supportsSafeFanControl) return;
    if (!pendingLegacyFanMigration_ || legacyFanMigrationInFlight_) return;
    // The apply finishes through the callback. Only acceptance clears the pending flag; a
    // rejection clears just the in-flight mark, leaving the migration open to another replay.
    const bool started = applyFanConfigurationNow(reason, [weak = weak()](bool accepted) {
        withManager(weak, [&](ThermalManager& self) {
            self.legacyFanMigrationInFlight_ = false;
            if (accepted) {
                self.pendingLegacyFanMigration_ = false;
                self.print("Quillmar migrated legacy fan UserDefaults to daemon user settings.");
            } else {
                self.print("Quillmar legacy fan migration remains pending after daemon rejected the apply.");
            }
        });
    });
    legacyFanMigrationInFlight_ = started;
    if (!started) print("Quillmar legacy fan migration deferred (" + reason + "); the fan apply could not start.");
}

void ThermalManager::replayPendingLegacyBatteryMigration(const std::string& reason) {
    if (!daemonCanonicalSettingsReady_ || daemonCanonicalSettingsExist_) return;
    if (!env_.capabilities.profile.value().supportsBatterySMCControl) return;
    if (!pendingLegacyBatteryMigration_ || legacyBatteryMigrationInFlight_) return;
    // The return value says whether an apply started, and so becomes the in-flight mark. When it
    // is false, the migration stays pending and can be replayed.
    legacyBatteryMigrationInFlight_ = applyBatteryConfigurationNow(reason, [weak = weak()](bool accepted) {
        withManager(weak, [&](ThermalManager& self) {
            self.legacyBatteryMigrationInFlight_ = false;
            if (!accepted) return;
            self.pendingLegacyBatteryMigration_ = false;
            self.print("Quillmar migrated legacy battery UserDefaults to daemon user settings.");
        });
    });
}

void ThermalManager::replayPendingLegacySleepMigration(const std::string& reason) {
    if (!daemonCanonicalSettingsReady_ || daemonCanonicalSettingsExist_) return;
    if (!pendingLegacySleepMigration_) return;
    // The result comes back from the call itself, so no in-flight mark is needed. Either
    // keep-awake wish is enough: with dark off and display on, the daemon is told to disable
    // sleep.
    const auto result = env_.daemon.setSystemSleepDisabledResult(darkKeepAliveEnabled || displayKeepAliveEnabled,
                                                                 sleepBatteryCutoffPercent.value(), true);
    if (!result.succeeded) return;
    pendingLegacySleepMigration_ = false;
    print("Quillmar migrated legacy sleep UserDefaults to daemon user settings (" + reason + ").");
}

void ThermalManager::setSleepPreventionUserIntent(bool enabled, const std::string& reason) {
    userIntendedDarkKeepAliveEnabled.set(enabled);
    darkKeepAliveEnabled.set(enabled);
    print("Quillmar sleep user intent (" + reason + "): darkKeepAlive=" + LogFormatting::flag(enabled));
}

void ThermalManager::setVirtualClamshellUserIntent(bool enabled, const std::string& reason) {
    // Only switching on is refused on unsupported hardware, and the stored intent is then cleared
    // as well. Switching off takes the normal path below on any hardware.
    if (enabled && !env_.capabilities.profile.value().supportsClamshell) {
        userIntendedVirtualDisplayEnabled_ = false;
        env_.defaults.setBoolean("virtualDisplayUserIntentEnabled", false);
        virtualDisplayEnabled.set(false);
        return;
    }
    userIntendedVirtualDisplayEnabled_ = enabled;
    // Stores the intent under its own key, apart from the current on/off state.
    env_.defaults.setBoolean("virtualDisplayUserIntentEnabled", enabled);
    virtualDisplayEnabled.set(enabled);
    print("Quillmar sleep user intent (" + reason + "): virtualClamshell=" + LogFormatting::flag(enabled));
}

void ThermalManager::setSafetyLockUserIntent(bool enabled, const std::string& reason) {
    userIntendedLockOnLidOpenEnabled_ = enabled;
    env_.defaults.setBoolean("lockOnLidOpenUserIntentEnabled", enabled);
    lockOnLidOpenEnabled.set(enabled);
    print("Quillmar sleep user intent (" + reason + "): safetyLock=" + LogFormatting::flag(enabled));
}

// Forgets what was known of the daemon's settings and resets the retry count, so a returning
// daemon starts with a full set of attempts.
void ThermalManager::clearCanonicalSettingsOnDaemonLoss() {
    daemonCanonicalSettingsReady_ = false;
    daemonCanonicalSettingsExist_ = false;
    cancelCanonicalSettingsRetry();
    canonicalSettingsRetryState_.attempt = 0;
    // A fetch still running is ignored when it ends.
    ++canonicalSettingsRefreshState_.generation;
    // Without this, the next refresh would be dropped as a duplicate of the abandoned fetch.
    canonicalSettingsRefreshState_.inFlightGeneration.reset();
}

// After the daemon refused a change the page made, the page would otherwise keep showing
// the refused values as if they were in force. Reading the daemon's settings back puts its
// answer on the page. Only while the daemon holds its own settings: without them the read
// would replay the app's values, which the daemon has just refused.
void ThermalManager::showDaemonStateAfterRefusal(const std::string& reason) {
    // The flag is also false while a fetch is running, so several refusals in a row cause one
    // read-back rather than one each.
    if (!daemonCanonicalSettingsExist_ || isRuntimeShuttingDown_) return;
    reconcileDaemonCanonicalUserSettings(reason + "-refused");
}

}  // namespace quillmar::controlcore
