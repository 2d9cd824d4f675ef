/*
 * Builds the manager's parts around its state objects, starts their work, and forwards the public
 * operations to the part that carries them out. The parts work on the same state objects the pages
 * change, so a choice made on a page needs no separate hand-over. The start-up refresh and the
 * non-blocking reset run their exchanges on the daemon queue and come back to the main queue
 * through a weak anchor, which drops the result once the manager is gone. Construction goes from
 * environment to state to parts to restored settings, and only then starts the timers. A reset
 * marks the shutdown first and tears the work down only after the daemon has confirmed it.
 */
#include "Quillmar/ControlCore/ThermalManager.h"

#include <utility>

#include "Quillmar/ControlCore/AppHeartbeat.h"
#include "Quillmar/ControlCore/CanonicalSettingsSync.h"
#include "Quillmar/ControlCore/ConfigurationApplier.h"
#include "Quillmar/ControlCore/DaemonAvailabilityCheck.h"
#include "Quillmar/ControlCore/MonitoringLoop.h"
#include "Quillmar/ControlCore/PermissionChecks.h"
#include "Quillmar/ControlCore/SleepRuntime.h"
#include "Quillmar/ControlCore/ThermalManagerEnvironment.h"
#include "Quillmar/ControlCore/UserNotificationSender.h"

namespace quillmar::controlcore {

// The manager's working parts, each with the collaborators and state objects it needs. Later
// parts may ask earlier ones, never the other way round; all of them go before the state
// objects they hold on to.
struct ThermalManager::Parts {
    // Runs while the manager is still being constructed: its state objects exist, but `parts_` is
    // still null and `anchor_` has not been built. The constructors called here may therefore take
    // references to the state objects, but must not call back into a manager method that forwards
    // to a part or asks the anchor for a weak handle.
    Parts(ThermalManagerEnvironment& env, ThermalManager& m)
        : notifier(env.defaults, env.notifications, env.console),
          sleepRuntime({.mainQueue = env.mainQueue,
                        .daemonQueue = env.daemonQueue,
                        .powerQueue = env.powerQueue,
                        .daemon = env.daemon,
                        .capabilities = env.capabilities,
                        .power = env.power,
                        .keepAwake = env.keepAwake,
                        .processActivities = env.processActivities,
                        .console = env.console},
                       m.sleep_, m.lifecycle_),
          applier({.mainQueue = env.mainQueue,
                   .daemonQueue = env.daemonQueue,
                   .daemon = env.daemon,
                   .capabilities = env.capabilities,
                   .console = env.console},
                  m.lifecycle_),
          canonicalSettings({.mainQueue = env.mainQueue,
                             .daemonQueue = env.daemonQueue,
                             .daemon = env.daemon,
                             .capabilities = env.capabilities,
                             .console = env.console},
                            {.fan = m.fan_,
                             .battery = m.batteryCare_,
                             .sleep = m.sleep_,
                             .connection = m.connection_,
                             .lifecycle = m.lifecycle_,
                             .applier = applier,
                             .sleepRuntime = sleepRuntime}),
          availability({.mainQueue = env.mainQueue,
                        .daemonQueue = env.daemonQueue,
                        .daemon = env.daemon,
                        .capabilities = env.capabilities,
                        .console = env.console,
                        .notices = env.daemonNotices},
                       {.connection = m.connection_,
                        .canonicalSettings = canonicalSettings,
                        .applier = applier,
                        .sleepRuntime = sleepRuntime}),
          heartbeat({.heartbeatQueue = env.heartbeatQueue,
                     .mainQueue = env.mainQueue,
                     .daemon = env.daemon,
                     .capabilities = env.capabilities,
                     .evidenceRecorder = env.evidenceRecorder,
                     .notifier = notifier,
                     .localizer = env.localizer},
                    {.connection = m.connection_,
                     .canonicalSettings = canonicalSettings,
                     .battery = m.batteryCare_,
                     .preferences = m.preferences_,
                     .lifecycle = m.lifecycle_}),
          permissionChecks({.mainQueue = env.mainQueue, .desktop = env.desktop, .keepAwake = env.keepAwake},
                           m.permissions_, availability),
          monitoring({.mainQueue = env.mainQueue,
                      .sensorQueue = env.sensorQueue,
                      .fanAnalysisQueue = env.fanAnalysisQueue,
                      .smc = env.smc,
                      .llmDetector = env.llmDetector,
                      .fanCurveLog = env.fanCurveLog,
                      .fanMaximum = env.fanMaximum,
                      .notifier = notifier,
                      .localizer = env.localizer,
                      .console = env.console,
                      .survivalLog = SurvivalLog(env.survivalLogPath)},
                     {.sensors = m.sensors_,
                      .fan = m.fan_,
                      .sleep = m.sleep_,
                      .preferences = m.preferences_,
                      .sleepRuntime = sleepRuntime,
                      .applier = applier,
                      .lifecycle = m.lifecycle_}) {}

    // C++ initialises members in the order they are declared here, whatever the order of the
    // initialiser list, and destroys them in reverse. Moving a line can therefore hand a part a
    // reference to one that is not built yet. The notifier comes first because the heartbeat and
    // the monitoring loop both receive it.
    UserNotificationSender notifier;
    // Shared by the settings sync, the availability check and the monitoring loop, so all three
    // act on one set of sleep bookkeeping.
    SleepRuntime sleepRuntime;
    // Also handed to the settings sync, the availability check and the monitoring loop, and so has
    // to stand above them.
    ConfigurationApplier applier;
    // Needs the applier and the sleep runtime above it, and is itself given to the availability
    // check and the heartbeat below.
    CanonicalSettingsSync canonicalSettings;
    // Must precede the permission checks, which take it as a constructor argument.
    DaemonAvailabilityCheck availability;
    AppHeartbeat heartbeat;
    PermissionChecks permissionChecks;
    // Owns its survival log, built from the environment's path, while the other things it works
    // with are the environment's, the manager's or earlier parts.
    MonitoringLoop monitoring;
};

// The environment moves to the heap first because every later initialiser reads from it, and the
// parts need it to stay at one address. `parts_` comes after the state objects since it binds to
// them, and `anchor_` after that, so weak handles can be taken from the constructor's body onwards
// but not earlier.
ThermalManager::ThermalManager(ThermalManagerEnvironment environment)
    : env_(std::make_unique<ThermalManagerEnvironment>(std::move(environment))),
      permissions_(env_->defaults, env_->desktop.accessibilityTrusted()),
      sleep_(env_->defaults),
      fan_(env_->defaults),
      batteryCare_(env_->defaults),
      preferences_(env_->defaults, env_->desktop.preferredLanguages()),
      connection_(env_->capabilities),
      parts_(std::make_unique<Parts>(*env_, *this)) {
    // The fan state is filled before anything periodic starts, so the first monitoring tick cannot
    // meet half-restored presets or curves.
    loadPresets();
    loadActiveFanCurves();
    refreshMacOSFanCurveAnalysis();
    // Ends the fan restore, so it has to follow the presets, the active curves and the analysis; a
    // further restoring step belongs above this line.
    fan_.finishRestoring();

    // Passes the stored lid-open choice on once at creation; without this call the keep-awake side
    // would not hear of it from here until something else told it.
    env_->keepAwake.updateLidOpenLockMonitoring(sleep_.lockOnLidOpenEnabled);
    startAppHeartbeat();
    startRealMonitoring();
    // Goes last because its block ends up calling the permission, availability and settings parts,
    // which should find the restored state and running timers.
    startStartupRefresh();
}

// Has to be defined here, where `Parts` and the environment are complete types, because the unique
// pointers in the class delete them. After this body the members go in reverse order: first the
// anchor, so queued blocks find no manager, then the parts, then the state they refer to, and the
// environment last.
ThermalManager::~ThermalManager() {
    // Timers first: their ticks must not reach a manager that is going away.
    parts_->monitoring.stop();
    // After a successful reset these parts were already stopped once, so the stop calls and the
    // App Nap call must tolerate being repeated.
    parts_->heartbeat.stop();
    parts_->sleepRuntime.endAppNapActivity();
}

void ThermalManager::loadPresets() {
    fan_.loadPresets(env_->fanPresets);
}

void ThermalManager::loadActiveFanCurves() {
    fan_.loadActiveFanCurves();
}

void ThermalManager::startAppHeartbeat() {
    parts_->heartbeat.startAppHeartbeat();
}

void ThermalManager::startRealMonitoring() {
    parts_->monitoring.startRealMonitoring();
}

// The first sensor read and heartbeat, then the first look at permissions, the daemon and its
// settings, without waiting for the first tick or beat.
void ThermalManager::startStartupRefresh() {
    // Taken as separate references so that the block can work off the main queue without touching
    // the manager itself, whose state belongs to the main queue.
    auto& smc = env_->smc;
    auto& daemon = env_->daemon;
    auto& main = env_->mainQueue;
    using Anchor = base::WeakAnchor<ThermalManager>;
    // The order inside the block is deliberate: sensors are read and posted first, then the
    // heartbeat goes out. A slow daemon exchange thus delays only the second step, and the pages
    // get their first temperatures and fan speeds regardless.
    env_->daemonQueue.async([weak = anchor_.weak(), &smc, &daemon, &main] {
        // Precedes the reads so that they report on this refresh; fans 0 and 1 are the two read
        // here.
        smc.refreshAll();
        const double cpu = smc.readTemperature();
        const std::int64_t fan0 = smc.readFanRPM(0);
        const std::int64_t fan1 = smc.readFanRPM(1);
        auto readings = smc.readAllTemperatures();
        // Values are copied or moved into the block, so nothing is shared between the daemon queue
        // and the main queue.
        main.async([weak, cpu, fan0, fan1, readings = std::move(readings)] {
            Anchor::with(
                weak, [&](ThermalManager& self) { self.sensors_.publishStartupReadings(cpu, fan0, fan1, readings); });
        });
        // Sent before the second block is posted, so the daemon has been contacted once by the
        // time its availability and settings are looked at. The result is not examined here; the
        // availability check that follows makes its own judgement.
        daemon.sendAppHeartbeat();
        main.async([weak] { Anchor::with(weak, [](ThermalManager& self) { self.publishStartupRefresh(); }); });
    });
}

// Runs on the main queue after the first heartbeat attempt. Permissions come first, then
// availability, then the settings under the reason "startup". Each step is started whatever the
// one before it found, so none may count on an earlier one having succeeded.
void ThermalManager::publishStartupRefresh() {
    parts_->permissionChecks.refreshAccessibilityTrust();
    refreshAutomationStatus();
    checkDaemonAvailability();
    reconcileDaemonCanonicalUserSettings("startup");
}

// --- Canonical settings. ---

void ThermalManager::reconcileDaemonCanonicalUserSettings(const std::string& reason) {
    parts_->canonicalSettings.reconcileDaemonCanonicalUserSettings(reason);
}

void ThermalManager::reconcileHardwareCapabilitiesAfterRefresh(const std::string& reason) {
    parts_->canonicalSettings.reconcileHardwareCapabilitiesAfterRefresh(reason);
}

// The retry value is handed through unchanged, here and when the fetched result is applied, so the
// settings sync can tell which attempt an answer belongs to.
void ThermalManager::beginDaemonCanonicalSettingsRefresh(const std::string& reason, CanonicalSettingsRetry retry) {
    parts_->canonicalSettings.beginDaemonCanonicalSettingsRefresh(reason, retry);
}

// Static, with the daemon passed in, so a worker thread can call it without holding the manager;
// the result then goes to the apply call on the main queue.
DaemonCanonicalSettingsFetchResult ThermalManager::fetchDaemonCanonicalSettings(DaemonClient& daemon) {
    return CanonicalSettingsSync::fetchDaemonCanonicalSettings(daemon);
}

void ThermalManager::applyDaemonCanonicalSettingsFetchResult(const DaemonCanonicalSettingsFetchResult& result,
                                                             const std::string& reason, CanonicalSettingsRetry retry) {
    parts_->canonicalSettings.applyDaemonCanonicalSettingsFetchResult(result, reason, retry);
}

void ThermalManager::scheduleDaemonCanonicalSettingsRetry(const std::string& reason) {
    parts_->canonicalSettings.scheduleDaemonCanonicalSettingsRetry(reason);
}

void ThermalManager::probeDaemonCanonicalSettingsAfterExhaustion(const std::string& reason) {
    parts_->canonicalSettings.probeDaemonCanonicalSettingsAfterExhaustion(reason);
}

void ThermalManager::syncUserIntentFromDaemonSettings(const nlohmann::json& settings) {
    parts_->canonicalSettings.syncUserIntentFromDaemonSettings(settings);
}

void ThermalManager::replayPendingLegacyFanMigration(const std::string& reason) {
    parts_->canonicalSettings.replayPendingLegacyFanMigration(reason);
}

void ThermalManager::replayPendingLegacyBatteryMigration(const std::string& reason) {
    parts_->canonicalSettings.replayPendingLegacyBatteryMigration(reason);
}

void ThermalManager::replayPendingLegacySleepMigration(const std::string& reason) {
    parts_->canonicalSettings.replayPendingLegacySleepMigration(reason);
}

void ThermalManager::setSleepPreventionUserIntent(bool enabled, const std::string& reason) {
    parts_->sleepRuntime.setSleepPreventionUserIntent(enabled, reason);
}

void ThermalManager::setVirtualClamshellUserIntent(bool enabled, const std::string& reason) {
    parts_->sleepRuntime.setVirtualClamshellUserIntent(enabled, reason);
}

void ThermalManager::setSafetyLockUserIntent(bool enabled, const std::string& reason) {
    parts_->sleepRuntime.setSafetyLockUserIntent(enabled, reason);
}

// --- Notifications. ---

void ThermalManager::sendNotification(const std::string& title, const std::string& body, Completion completion) {
    parts_->notifier.sendNotification(title, body, std::move(completion));
}

void ThermalManager::sendNotification(const std::string& title, const std::string& body,
                                      std::shared_ptr<BatteryHelperIncidentNotificationGate> gate,
                                      const std::string& incidentID) {
    parts_->notifier.sendNotification(title, body, std::move(gate), incidentID);
}

// --- Applying configuration. ---

bool ThermalManager::applyBatteryConfigurationNow(const std::string& reason, Completion completion) {
    // The returned flag and the completion say different things: the flag tells whether the
    // request was taken on, the completion how it ended. A caller that gets false must do its own
    // follow-up, as the completion will not run.
    return parts_->canonicalSettings.applyBatteryConfigurationNow(reason, std::move(completion));
}

bool ThermalManager::applyFanConfigurationNow(const std::string& reason, Completion completion) {
    return parts_->canonicalSettings.applyFanConfigurationNow(reason, std::move(completion));
}

bool ThermalManager::sendBatteryConfigurationNow(const std::string& reason, const BatteryConfiguration& configuration,
                                                 std::function<void(ConfigurationOutcome)> handler) {
    return parts_->canonicalSettings.sendBatteryConfigurationNow(reason, configuration, std::move(handler));
}

// The configuration's profile is passed a second time as an argument of its own, so the name sent
// always matches the configuration sent with it.
bool ThermalManager::applyFanConfigurationNow(const std::string& reason, const FanConfiguration& configuration,
                                              FanAnswerCompletion completion) {
    return parts_->canonicalSettings.applyFanConfigurationNow(reason, configuration, configuration.profile,
                                                              std::move(completion));
}

void ThermalManager::sendToDaemon(const std::string& command) {
    // The cut-off is read here, on the main queue where the sleep state lives, and travels with
    // the command as a plain value. Reading it later on the daemon queue would race with a page
    // changing it.
    parts_->applier.sendToDaemon(command, sleep_.sleepBatteryCutoffPercent.value());
}

bool ThermalManager::resetRuntimeToVanilla(const std::string& reason) {
    // A repeated reset answers true without a new exchange, so callers may ask more than once on
    // the way out.
    if (lifecycle_.hasReset()) return true;
    // Set before the exchange, so that configuration is not sent while the daemon is handing
    // control back; a failed exchange takes it back in finishRuntimeReset.
    lifecycle_.beginShutdown();
    return finishRuntimeReset(env_->daemon.resetToVanilla(), reason);
}

void ThermalManager::resetRuntimeToVanilla(const std::string& reason, Completion completion) {
    if (lifecycle_.hasReset()) {
        // Called directly, before this function returns, unlike the normal path where the
        // completion arrives later through the main queue. Callers must be ready for either.
        if (completion) completion(true);
        return;
    }
    lifecycle_.beginShutdown();
    using Anchor = base::WeakAnchor<ThermalManager>;
    auto& daemon = env_->daemon;
    auto& main = env_->mainQueue;
    // Only the exchange runs here; the teardown waits for the main queue because it changes the
    // manager's state and stops its timers.
    env_->daemonQueue.async([weak = anchor_.weak(), &daemon, &main, reason, completion = std::move(completion)] {
        const bool confirmed = daemon.resetToVanilla();
        main.async([weak, confirmed, reason, completion] {
            // Stays false when the manager has gone in the meantime, so the completion then hears
            // false even if the daemon confirmed, because the teardown did not run. The completion
            // itself is called outside the anchor and is heard either way.
            bool finished = false;
            Anchor::with(weak, [&](ThermalManager& self) { finished = self.finishRuntimeReset(confirmed, reason); });
            if (completion) completion(finished);
        });
    });
}

// Shared ending of both resets, on the main queue. Nothing is torn down before the confirmation
// has been checked, so after a failure the heartbeat and monitoring go on as before and the reset
// can be tried again.
bool ThermalManager::finishRuntimeReset(bool confirmed, const std::string& reason) {
    if (!confirmed) {
        lifecycle_.abandonShutdown();
        env_->console.print("Quillmar runtime reset to vanilla (" + reason + "): ok=false");
        return false;
    }

    parts_->heartbeat.stop();
    parts_->sleepRuntime.endAppNapActivity();
    parts_->monitoring.stop();
    // What the daemon confirmed earlier no longer holds once it has been reset; the sleep
    // bookkeeping below is dropped for the same reason.
    parts_->applier.forgetConfirmedBatteryConfiguration();
    parts_->sleepRuntime.forgetDaemonBookkeeping();
    env_->keepAwake.preventDisplaySleep(false);
    env_->keepAwake.stop(KeepAwakeRuntime::LidOpenMonitor::release);
    env_->keepAwake.stopVirtualDisplay(KeepAwakeRuntime::PreferenceMonitor::release);
    // Set only after the teardown, since from here on both resets return early and would not
    // repeat a step left out above.
    lifecycle_.markReset();
    env_->console.print("Quillmar runtime reset to vanilla (" + reason + "): ok=true");
    return true;
}

// --- Availability, permissions, sleep runtime, monitoring. ---

void ThermalManager::checkDaemonAvailability() {
    parts_->availability.checkDaemonAvailability();
}

void ThermalManager::refreshAutomationStatus() {
    parts_->permissionChecks.refreshAutomationStatus();
}

void ThermalManager::openAccessibilitySettings() {
    parts_->permissionChecks.openAccessibilitySettings();
}

void ThermalManager::reconcileSleepRuntime(const std::string& reason) {
    parts_->sleepRuntime.reconcileSleepRuntime(reason);
}

void ThermalManager::applySleepPreventionUserRequest(bool enabled,
                                                     std::function<void(const SleepRuntimeApplyResult&)> completion) {
    parts_->sleepRuntime.applySleepPreventionUserRequest(enabled, std::move(completion));
}

void ThermalManager::refreshMacOSFanCurveAnalysis() {
    parts_->monitoring.refreshMacOSFanCurveAnalysis();
}

// `Parts` is only declared in the header, so these accessors need their bodies here. The
// references stay good for the manager's lifetime, because `parts_` is filled once in the
// constructor and not replaced.
const CanonicalSettingsSync& ThermalManager::canonicalSettings() const {
    return parts_->canonicalSettings;
}

const ConfigurationApplier& ThermalManager::configurationApplier() const {
    return parts_->applier;
}

const SleepRuntime& ThermalManager::sleepRuntime() const {
    return parts_->sleepRuntime;
}

const MonitoringLoop& ThermalManager::monitoring() const {
    return parts_->monitoring;
}

}  // namespace quillmar::controlcore
