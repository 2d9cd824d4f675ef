// The app's composition as the start sees it: the delegate of this process, the onboarding gate
// and the production copy's hand-over of an installed update, each wired to the graph.
#include <unistd.h>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/ThermalManager.h"
#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/L10n.h"
#include "Quillmar/Shell/AppBundle.h"
#include "Quillmar/Shell/AppCompositionParts.h"
#include "Quillmar/Shell/AppDelegate.h"
#include "Quillmar/Shell/QtNetworkReachability.h"
#include "Quillmar/Shell/QuillmarLaunchAtLoginController.h"
#include "Quillmar/Update/QuillmarPreparedUpdate.h"
#include "Quillmar/Update/QuillmarUpdateReleaseNotes.h"
#include "shared/DaemonLink/DaemonCommands.h"
#include "shared/DaemonLink/DaemonFields.h"

namespace quillmar::shell {

// Ties the onboarding gate to the graph through closures that hold references to the parts and to
// the thermal manager. What is built from this environment must therefore go before both of them.
// Values such as the language, the permissions and the helper's readiness are read anew at each
// call, while the channel and the two machine flags are fixed when the environment is made.
QuillmarOnboardingGate::Environment AppComposition::onboardingEnvironment() {
    auto& parts = *parts_;
    auto& manager = thermalManager();
    // Read once because two fields depend on it. For hostIsMac, a root of "/" gives false, a
    // private root with the kernel's machine also gives false, and a private root without it gives
    // true.
    const bool kernelMachine = parts.machine.hardware.kernelSMC();
    return {
        .model =
            {
                .mainQueue = mainQueue_,
                .workQueue = parts.onboardingQueue,
                .defaults = parts.defaults,
                .language = [&manager] { return manager.preferences().selectedLanguage.value(); },
                .setAccessibilityTrusted =
                    [&manager](bool trusted) { manager.permissions().accessibilityTrusted.set(trusted); },
                .refreshAutomationStatus = [&manager] { manager.refreshAutomationStatus(); },
                .checkDaemonAvailability = [&manager] { manager.checkDaemonAvailability(); },
                .openAccessibilitySettings = [&manager] { manager.openAccessibilitySettings(); },
                .accessibilityTrusted = [&parts] { return parts.desktop.accessibilityTrusted(); },
                .batteryHelperReady = [&parts] { return parts.batteryHelper.isReady(); },
                .installBatteryHelper = [&parts] { return parts.batteryHelper.install(); },
                .hardwareAccess =
                    [&parts] {
                        // A kernel battery without a threshold stays so: no daemon could change it.
                        if (!parts.batteryHelper.offered())
                            return OnboardingGateModel::HardwareAccess::noChargeThreshold;
                        // The daemon is asked at each call instead of reading capabilityStore, and
                        // the reply is judged together with the current time. This point is
                        // reached only when the battery helper is offered; otherwise the answer is
                        // noChargeThreshold and no command is sent.
                        return OnboardingGateModel::hardwareAccessFromProfileReply(
                            parts.daemonClient.sendCommand(
                                {{shared::DaemonField::command, shared::DaemonCommand::getHardwareProfile}}),
                            parts.clock.now());
                    },
                .batteryHelperReadyAsked =
                    [&parts] { return parts.batteryHelper.isReady(BatteryHelperOnboardingInstaller::Look::asked); },
                .kernelMachine = kernelMachine,
            },
        .selectLanguage = [&manager](const std::string& code) { manager.preferences().selectedLanguage.set(code); },
        .channel = channel_,
        // A private root without the kernel's machine is the simulated Mac.
        .hostIsMac = root_.root() != "/" && !kernelMachine,
        .inputUnavailableKey = [&manager] { return manager.permissions().inputUnavailableKey.value(); },
    };
}

// Builds the hand-over from closures over the parts, so it has to be destroyed before them; Parts
// owns it as its last declared member, which is destroyed first. Its work queue is the daemon
// client's own command lane.
std::unique_ptr<UpdateHandover> AppComposition::makeUpdateHandover(UpdateHandover::Presenter& presenter,
                                                                   const AppLaunchOptions& options) {
    auto& parts = *parts_;
    // The installed version is a snapshot taken when the hand-over is built. It goes on naming
    // that release for the whole run, even if another one is installed on disk meanwhile.
    const auto installed = parts.updates.installedVersion().installedAppVersion();
    return std::make_unique<UpdateHandover>(UpdateHandover::Environment{
        .mainQueue = mainQueue_,
        .workQueue = parts.daemonClient.commandLane(),
        .daemon =
            {
                .getUpdateInstallationState = [&parts] { return parts.daemonClient.getUpdateInstallationState(); },
                .acknowledgeUpdateAppRelaunch =
                    [&parts](const std::string& transaction) {
                        // The closure returns nothing, so the hand-over learns no outcome of the
                        // acknowledgement from this call.
                        parts.daemonClient.acknowledgeUpdateAppRelaunch(transaction);
                    },
            },
        .presenter = presenter,
        .defaults = parts.defaults,
        .installed = {.version = installed.version, .build = installed.build},
        .launch = options,
        .loadReleaseNotes = []() -> std::optional<UpdateHandover::ReleaseNotes> {
            // The document is loaded at each call and not cached here. If there is none, the
            // hand-over gets an empty optional instead of notes without text.
            auto document = settings::QuillmarUpdateReleaseNotes::load(l10n::BundleResources::main());
            if (!document) return std::nullopt;
            // notesFor carries its own copy of the document, because the local one ends with this
            // call while the returned closure may be used much later.
            return UpdateHandover::ReleaseNotes{
                .version = document->version,
                .bundleVersion = document->bundleVersion,
                .notesFor = [document =
                                 *document](const std::string& lang) -> std::optional<UpdateHandover::LocalizedNotes> {
                    // A language the document has no notes for gives an empty optional; no other
                    // language is tried here.
                    auto notes = document.notes(lang);
                    if (!notes) return std::nullopt;
                    return UpdateHandover::LocalizedNotes{.title = notes->title, .items = notes->items};
                },
            };
        },
        .language =
            [this] {
                // The hand-over is made together with the delegate, and the saved-settings runtime
                // starts only after admission, so the language may be wanted before there is a
                // thermal manager. Until then it comes from the stored defaults.
                return hasRuntime() ? thermalManager().preferences().selectedLanguage.value()
                                    : l10n::L10n::selectedLanguage(parts_->defaults);
            },
        .refreshCapabilities = [&parts] { parts.capabilityStore.refresh(); },
        .takeCandidate = [&parts]() -> std::optional<UpdateHandover::Candidate> {
            // The candidate comes from the same startup update that checkForUpdateOnce drives, so
            // the check made after the start is what can supply one. Only its two version fields
            // are copied into the hand-over's own type.
            auto candidate = parts.updates.startupUpdate().takeCandidate();
            if (!candidate) return std::nullopt;
            return UpdateHandover::Candidate{.version = candidate->version, .bundleVersion = candidate->bundleVersion};
        },
        .requestInstallation = [&parts] { parts.updates.startupUpdate().requestInstallation(); },
    });
}

// Collects what one start needs and returns the delegate to the caller. The hand-over and the
// settings transfer stay in Parts and are built at most once, so a second call reuses them. The
// delegate gets references and bare pointers into Parts and must be destroyed before it.
std::unique_ptr<AppDelegate> AppComposition::makeDelegate(ApplicationShell& shell, const AppLaunchOptions& options,
                                                          UpdateHandover::Presenter* updates) {
    auto& parts = *parts_;
    // A start in the status item only shows no window whose content the utilities would wait for.
    windowExpected_ = !options.backgroundStatusOnly;
    // This has to come before the delegate's environment is filled in, because
    // updateHandover.get() is read there once. Without a presenter or on another channel the
    // pointer stays null, unless an earlier call built the hand-over.
    if (updates && channel_ == QuillmarAppChannel::production && !parts.updateHandover) {
        parts.updateHandover = makeUpdateHandover(*updates, options);
    }
    if (!parts.settingsTransfer) {
        // The closure below keeps this copy of the root, so it does not reach back into the
        // composition for it.
        const auto root = root_;
        parts.settingsTransfer = std::make_unique<DebugSettingsTransfer>(DebugSettingsTransfer::Environment{
            .standard = parts.defaults,
            .openDebugSuite = [&parts, root]() -> platform::DefaultsStore* {
                // The debug app's defaults are opened at the first request and kept in Parts,
                // which is why a bare pointer can be returned: it stays valid as long as Parts
                // does, and later calls return the same store.
                if (!parts.debugSuite) {
                    parts.debugSuite = std::make_unique<platform::FileDefaultsStore>(
                        platform::FileDefaultsStore::userDomainPath(root, DebugSettingsTransfer::kSuiteName));
                }
                return parts.debugSuite.get();
            },
            .clock = parts.clock,
            .console = AppConsole::standard(),
        });
        // Runs before the delegate exists, and so before applicationDidFinishLaunching takes the
        // instance lock or asks the daemon anything.
        parts.settingsTransfer->start(channel_);
    }
    return std::make_unique<AppDelegate>(AppDelegate::Environment{
        .channel = channel_,
        .launch = {.backgroundStatusOnly = options.backgroundStatusOnly,
                   .canonicalProductionBundle =
                       QuillmarLaunchAtLoginController::isCanonicalProductionBundle(AppBundle::main(), root_),
                   .handsOverRequest = !options.reopenRequest().empty()},
        .mainQueue = mainQueue_,
        .instanceLock = parts.instanceLock,
        .conflicts = parts.conflicts,
        .daemon = parts.runtimeDaemon,
        .isRunning = [&parts](pid_t pid) { return parts.machine.processTable.taskAllInfo(pid).has_value(); },
        .runtime = parts.savedSettingsRuntime,
        .keepAwake = parts.keepAwake.runtime(),
        .keyboard = parts.keyboard,
        .shell = shell,
        .productionLaunches = parts.productionLaunches.get(),
        // The entry is written and flushed to disk: never on the GUI thread.
        .repairLaunchAtLogin =
            [&parts] {
                // launchAtLoginQueue is declared after launchAtLogin and so is destroyed first,
                // which keeps a repair still running at exit from outliving the object it works
                // on.
                parts.launchAtLoginQueue.async([&parts] { parts.launchAtLogin.repairRegistrationIfNeeded(); });
            },
        .updateHandover = parts.updateHandover.get(),
        .checkForUpdateOnce =
            [&parts](std::function<void()> ready) {
                auto& updates = parts.updates;
                // checkOnce receives three steps: how to fetch the latest manifest, how to tell
                // whether it is newer than this copy, and what to call when an update is ready.
                // The first two refer to the updates module, which Parts owns.
                updates.startupUpdate().checkOnce(
                    [&updates](settings::QuillmarUpdateService::ManifestCompletion completion) {
                        updates.service().checkLatestRelease(std::move(completion));
                    },
                    [&updates](const settings::QuillmarReleaseManifest& manifest) {
                        // The installed version is read at the time of the comparison, unlike the
                        // snapshot the hand-over keeps.
                        return settings::QuillmarPreparedUpdate::isNewerThanInstalled(manifest,
                                                                                      updates.installedVersion());
                    },
                    std::move(ready));
            },
        .startActivityTelemetry =
            [this, &parts] {
                parts.telemetry.telemetry().start(QtActivitySystemEvents::dashboardInForeground);
                // The reachability backend is a plug-in loaded (and asked) on this thread: not
                // before the window has drawn its pages.
                afterWindowsTurn([&parts] { QtNetworkReachability::follow(parts.telemetry.telemetry()); });
            },
        .terminateActivityTelemetry = [&parts] { parts.telemetry.telemetry().terminate(); },
        .stopProductUtilities = [this] { stopProductUtilities(); },
        .console = AppConsole::standard(),
        .watchDaemonAnswers =
            [this](std::function<void()> answered) {
                // The caller has to keep the returned subscription; the delegate holds it as
                // daemonWatch_ and resets it to end the watch.
                return thermalManager().daemonConnection().daemonAvailable.subscribe(
                    [answered = std::move(answered)](bool available) {
                        // Only a change to available is passed on. This can happen more than once,
                        // for instance when the daemon answers, goes and answers again, so the
                        // receiver has to cope with repeated calls.
                        if (available) answered();
                    });
            },
    });
}

}  // namespace quillmar::shell
