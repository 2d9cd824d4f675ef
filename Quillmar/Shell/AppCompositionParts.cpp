// The app's composition, first stage: what decides whether this copy may run, built in
// dependency order.
#include "Quillmar/Shell/AppCompositionParts.h"

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/Shell/AppBundle.h"
#include "Quillmar/Shell/QuillmarRuntimeEnvironment.h"

namespace quillmar::shell {

using namespace controlcore;

// Members are built in the order the header declares them, not in the order written here, so
// moving a declaration can break an initializer that reads an earlier member. Two initializers run
// ahead of that order: defaults is handed defaultsWrites, and daemonClient its two lanes, before
// those queues exist. While they are being constructed, both may keep such a reference but must
// not use the queue behind it.
AppComposition::Parts::Parts(AppComposition& composition, const platform::HostRoot& root,
                             platform::DispatchQueue& mainQueue)
    : machine(root),
      defaultsFile(platform::FileDefaultsStore::userDomainPath(
          root, QuillmarRuntimeEnvironment::bundleIdentifier(composition.channel()))),
      defaults(defaultsFile, defaultsWrites),
      daemonClient(
          [&] {
              // The configuration is finished in a lambda called on the spot, because the client
              // takes it whole at construction. It may read defaults here since that store and its
              // write queue are declared ahead of the client. The stored switch can turn the debug
              // log on but not off: a true from productionConfiguration stays true when the stored
              // value is false, and with nothing stored value_or gives false and leaves the
              // configuration as it was.
              auto configuration = DaemonClient::productionConfiguration(root, DaemonClient::processEnvironment());
              // An installed, set-group-ID copy reads no environment: its defaults turn the
              // debug log on.
              configuration.verboseIPC =
                  configuration.verboseIPC || defaults.boolean(DaemonClient::kVerboseIPCDefaultsKey).value_or(false);
              return configuration;
          }(),
          {daemonCommandLane, daemonHeartbeatLane}, mainQueue, notifications),
      capabilityStore(
          mainQueue, daemonCommandLane, [this] { return daemonClient.getHardwareProfile(); },
          machine.hardware.kernelChargeLimit()),
      evidenceRecorder([this] { return daemonClient.getPowerPolicyState(); },
                       OnlyPowerPolicyEvidenceRecorder::defaultFolder(root), evidenceQueue, clock),
      fanCurveLog(MacOSFanCurveLog::defaultLogURL(root)),
      presetStore({
          .presetsURL = fanpage::FanPresetStore::defaultPresetsURL(root),
          .legacyDefaults = defaults,
          .clock = clock,
          .console = AppConsole::standard(),
      }),
      llmDetector(machine.processTable),
      desktop(root, platform::ProcessEnvironment::current()),
      session(root),
      keepAwake({
          .mainQueue = mainQueue,
          .queues = queues,
          .clock = clock,
          .assertions = session.assertions(),
          .clamshell = session.clamshell(),
          .screenLock = session.screenLock(),
          .displays = session.displays(),
          .shieldWindows = shieldWindows,
          .processes = machine.processRunner,
          .defaults = defaults,
          .debugLog = power::KeepAwakeDebugLog::defaultPath(root),
          .releaseSignal = InstanceLock::runtimeFolder(root) / power::SafetyLockShieldController::releaseSignalFileName,
          .console = AppConsole::standard(),
      }),
      sleepBattery(machine.powerMonitor),
      batteryTelemetry(power::BatteryTelemetryLog::defaultPaths(root), clock, telemetryQueue),
      instanceLock(InstanceLock::runtimeFolder(root) / InstanceLock::fileName(composition.channel())),
      conflicts(desktopNotifications, mainQueue),
      dashboardReset(daemonClient),
      runtimeDaemon(daemonClient),
      keyboard([&composition] { return composition.builtWorkbench(); }),
      savedSettingsRuntime(composition),
      productionCopies(root.root()),
      systemVersion(platform::SystemVersionPlist::at(root)),
      updates({
          .mainQueue = mainQueue,
          .clock = clock,
          .daemon = daemonClient,
          .system = systemVersion,
          .appBundle = AppBundle::main().url,
          .stagingFolder = root.resolve(settings::QuillmarUpdateService::kStagingMacPath),
      }),
      updatePreparation(updates.service()),
      recoveryApp(root.resolve(settings::QtRecoveryAppLauncher::kBundleMacPath)),
      launchAtLogin(root, defaults),
      userKeychain(platform::KeychainSecretStore::userKeychain(root)),
      telemetry({
          .mainQueue = mainQueue,
          .queues = queues,
          .defaults = defaults,
          .userKeychain = userKeychain,
          .systemEvents = activitySystemEvents,
          .queueFile = settings::QuillmarActivityTelemetry::defaultQueueFile(root),
          .appVersion =
              [this] {
                  // The version text is worked out once, while telemetry is constructed. updates
                  // is declared ahead of telemetry, so it can already be asked; a missing key goes
                  // in as an empty string.
                  const auto keys = updates.installedVersion().keys();
                  return settings::QuillmarActivityTelemetry::appVersionText(keys.shortVersion.value_or(""),
                                                                             keys.bundleVersion.value_or(""));
              }(),
      }),
      batteryHelper(machine.batteryHelperEnvironment(root)) {
    // On other channels productionLaunches stays null, and the delegate tests the pointer before
    // it starts or stops the watch. Here the watcher is only built; AppDelegate starts it once the
    // daemon has granted the debug runtime.
    if (composition.channel() == QuillmarAppChannel::debug) {
        // The queue, process list and conflict reporter lent here are declared ahead of the
        // watcher, so it is destroyed while they still exist.
        productionLaunches = std::make_unique<ProductionLaunchWatcher>(ProductionLaunchWatcher::Environment{
            .mainQueue = mainQueue,
            .scanQueue = launchWatchQueue,
            .processes = productionCopies,
            .conflicts = conflicts,
        });
    }
}

}  // namespace quillmar::shell
