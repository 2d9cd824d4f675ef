#include "Quillmar/Utilities/App/AppWorkbench.h"
#include "Quillmar/Utilities/App/WorkbenchAreaList.h"

#include <QApplication>
#include <thread>

#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/App/ConvenienceInputAdapters.h"
#include "Quillmar/Utilities/App/PeripheralsModule.h"
#include "Quillmar/Utilities/App/WindowManagerApplications.h"
#include "Quillmar/Utilities/App/WorkbenchBackendFactory.h"
#include "Quillmar/Utilities/App/WorkbenchModelDevices.h"
#include "Quillmar/Utilities/Audio/Module/AudioModule.h"
#include "Quillmar/Utilities/Conveniences/Module/ConveniencesModule.h"
#include "Quillmar/Utilities/Displays/Module/DisplaysModule.h"
#include "Quillmar/Utilities/Equaliser/Module/EqualiserModule.h"
#include "Quillmar/Utilities/InputRuntime/SessionInputAccess.h"
#include "Quillmar/Utilities/InputRuntime/SessionInputRuntime.h"
#include "Quillmar/Utilities/InputRuntime/Views/UtilityWindowSwitcherPanelView.h"
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardRestore.h"
#include "Quillmar/Utilities/Keyboards/Views/KeyboardWorkbenchViews.h"
#include "Quillmar/Utilities/Keyboards/Views/WorkbenchModelKeyboardTools.h"
#include "Quillmar/Utilities/Network/Module/NetworkModule.h"
#include "Quillmar/Utilities/Storage/Module/StorageModule.h"
#include "Quillmar/Utilities/Storage/Views/DesktopDepartureAlerts.h"
#include "Quillmar/Utilities/Views/DesktopWorkbenchPorts.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "Quillmar/Utilities/Views/WorkbenchModule.h"
#include "Quillmar/Utilities/Workbench/WorkbenchAssembly.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/HostRoot.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/QueueFactory.h"
#include "platform/input/BootSession.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/storage/DepartureProcesses.h"

namespace quillmar::utilities::app {
namespace {

// The desktop's choice to keep the interface still: where it turns its effects off, the
// window switcher does not animate either.
bool reduceMotion() {
    return !QApplication::isEffectEnabled(Qt::UI_General);
}

}  // namespace

// Declared in the order they are built; they go in reverse, the model first.
struct AppWorkbench::Areas {
    explicit Areas(const AppWorkbenchServices& needs)
        : journal(workbench::assembleUtilityJournal(
              needs.queues, utilities::UtilityActivityLog::defaultDirectory(needs.backends.root()), needs.clock,
              console)),
          modules{
              .mainQueue = needs.mainQueue,
              .queues = needs.queues,
              .defaults = needs.defaults,
              .clock = needs.clock,
              .root = needs.backends.root(),
              .log = *journal.log,
          },
          audio(modules, [&backends = needs.backends] { return backends.audioDevices(); }),
          inputBackends(needs.backends.input(needs.mainQueue)),
          inputSources(needs.backends.inputSources()),
          peripherals(needs, *inputBackends.bootSession),
          fileManager(modules, needs.backends.finderPreferences(), needs.backends.fileManagerWindows(needs.defaults)),
          network(modules, console, needs.backends.network(console), needs.backends.batteries(console)),
          storage(modules, needs.kit, needs.backends.storage(), needs.runner, needs.openAddress),
          switcherPanel(reduceMotion()),
          input(*inputBackends.events),
          windows(needs.backends.windows()),
          inputRuntime({
              .mainQueue = needs.mainQueue,
              .queues = needs.queues,
              .defaults = needs.defaults,
              .clock = needs.clock,
              .console = console,
              .activityLog = *journal.log,
              .backends = inputBackends,
              .inputSources = *inputSources,
              .windows = *windows,
              .finder = needs.backends.desktop()
                            ? desktopFinderControllerHooks(fileManager.windows.get(), needs.defaults, needs.mainQueue)
                            : finderControllerHooks(*fileManager.finder.renameController,
                                                    *fileManager.finder.windowSizeController),
              .switcherPanel = &switcherPanel,
              .beep = [] { QApplication::beep(); },
              .scrollDirection = peripherals.backends.scrollDirection.get(),
          }),
          // Safe departure: its blocking work on the disks' work queue, the applications it may
          // offer to quit from the session's window list.
          windowedApplications(*windows),
          departure(utilities::storage::assembleDeparture(storage.parts, *storage.diskModels.diskModel,
                                                          {
                                                              .mainQueue = needs.mainQueue,
                                                              .workQueue = *storage.workQueue,
                                                              .localizer = needs.kit.localizer,
                                                              .selectedLanguage = needs.kit.languageSource(),
                                                              .processes = processes,
                                                              .applications = windowedApplications,
                                                              .alerts = departureAlerts,
                                                          })),
          // The conveniences, one owner of the input runtime.
          newWindowKey(needs.backends.fileManagerNewWindowKey(needs.defaults)),
          convenienceRuntime(newWindowKey ? AppConvenienceInputRuntime(inputRuntime.access(), trustedForInput(),
                                                                       newWindowKey.get(), needs.mainQueue)
                                          : AppConvenienceInputRuntime(inputRuntime.access(), trustedForInput())),
          conveniences(modules, needs.kit, console, needs.daemon, fileManager, convenienceRuntime,
                       needs.backends.browserStyleSheet()),
          displays(modules, needs.kit, needs.backends.displays(needs.clock), needs.backends.globalInputMonitors()),
          notifications(needs.defaults, needs.notifications),
          workbench(workbench::assembleWorkbench({
              .mainQueue = needs.mainQueue,
              .queues = needs.queues,
              .defaults = needs.defaults,
              .localizer = needs.kit.localizer,
              .selectedLanguage = needs.kit.languageSource(),
              .activityLog = *journal.log,
              .aliases = *peripherals.parts.aliases,
              .areas = workbenchAreaList(needs, moduleAreas()),
              .languageChanges = &needs.kit.selectedLanguage,
          })),
          devices(*workbench.model),
          keyboardViews(*workbench.model),
          keyboardRestore(inputRuntime.keyMappings(), *inputSources, *peripherals.parts.keyboards, *journal.log),
          equaliser(modules, needs.kit, needs.backends.equaliserRoute(), network.batteryBackends.sleepNotices.get()),
          pages{
              .model = *workbench.model,
              .trustedForInput = trustedForInput(),
              .clock = needs.clock,
              .peripherals = &devices,
              .areaViews = {&audio.cards, &storage.cards, &displays.cards, &equaliser.cards, &conveniences.cards,
                            &peripherals.cards, &keyboardViews.views, &network.cards},
          } {
        seedUnavailableReasons(needs);
    }

    // Whether the user let the app watch the keyboard and pointer, as the input system reports it.
    std::function<bool()> trustedForInput() {
        return [this] { return input.trusted(); };
    }

    // The areas the modules put on the workbench's list, in no particular order: each says
    // where it starts.
    std::vector<workbench::WorkbenchAreaEntry> moduleAreas() {
        auto areas = peripherals.areas(*journal.log, inputRuntime.access());
        for (auto& entry : displays.areas()) areas.push_back(std::move(entry));
        areas.push_back(audio.area());
        areas.push_back(network.area(notifications));
        areas.push_back(storage.area());
        areas.push_back(conveniences.area());
        return areas;
    }

    // What is known not to work on this desktop before anyone tries, each row saying why from
    // the start rather than after a click. The pointer's touchpad is asked off the GUI thread.
    void seedUnavailableReasons(const AppWorkbenchServices& needs) {
        using F = utilities::UtilityBackendFeatureID;
        auto& model = *workbench.model;
        const auto why = [&model](F id, std::string_view text) {
            // The reasons are English source texts, worded in each language by the pack.
            model.setUnavailableReason(id, workbench::UtilityWorkbenchText::key(text));
        };
        const auto limits =
            needs.backends.limits(fileManager.windows != nullptr, peripherals.backends.scrollDirection != nullptr);
        for (const auto& [id, text] : knownUnavailableReasons(limits)) why(id, text);
        auto* pointer = peripherals.backends.pointer.get();
        if (!pointer) return;
        conveniences.parts.workQueue->async([pointer, &main = needs.mainQueue, &model, alive = std::weak_ptr(alive_)] {
            auto reason = pointer->unavailableReason(platform::PointerParameters::trackpadSwitch);
            if (!reason) return;
            main.async([&model, alive, reason = std::move(*reason)] {
                if (alive.lock())
                    model.setUnavailableReason(utilities::UtilityBackendFeatureID::mouseTrackpadIgnore,
                                               workbench::UtilityWorkbenchText::key(reason));
            });
        });
    }
    // What the queues post back after the areas went finds this gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    platform::ConsoleLog console;
    workbench::UtilityJournalParts journal;
    // What every area's module is built from besides its backends.
    workbench::WorkbenchModuleNeeds modules;
    audio::AudioModule audio;
    // The input runtime's systems; their session ties the keyboards' journals to the X server.
    platform::InputBackends inputBackends;
    std::unique_ptr<platform::InputSourceSystem> inputSources;
    PeripheralsModule peripherals;
    // The file manager's side goes after the input runtime whose hooks reach it.
    conveniences::FileManagerModule fileManager;
    network::NetworkModule network;
    storage::StorageModule storage;
    // The switcher's panel outlives the runtime that draws on it.
    utilities::views::UtilityWindowSwitcherPanelView switcherPanel;
    utilities::input::SessionInputAccess input;
    // The session's windows, which the runtime's switcher and safe departure read.
    std::unique_ptr<platform::WindowSystem> windows;
    utilities::input::SessionInputRuntime inputRuntime;
    // Safe departure goes before the disk model whose flag it holds and the runtime whose
    // windows it reads; what it asks and shows outlives it.
    platform::ProcProcessInspector processes;
    utilities::views::DesktopDepartureAlerts departureAlerts;
    WindowManagerApplications windowedApplications;
    std::unique_ptr<utilities::storage::UtilityDepartureController> departure;
    // At "/" in an X session: the file manager's new-window key, grabbed while the conveniences'
    // Command-T hook is active; then the conveniences' face on the input runtime.
    std::unique_ptr<platform::X11FileManagerNewWindowKey> newWindowKey;
    AppConvenienceInputRuntime convenienceRuntime;
    conveniences::ConveniencesModule conveniences;
    displays::DisplaysModule displays;
    // The alerts.
    utilities::views::DesktopAlertNotifications notifications;
    workbench::WorkbenchParts workbench;
    // The keyboards and mice as the pages show them, and the keyboards' own views, read from the
    // model.
    utilities::views::WorkbenchModelPeripherals devices;
    utilities::views::WorkbenchModelKeyboardViews keyboardViews;
    utilities::input::UtilityKeyboardRestore keyboardRestore;
    equaliser::EqualiserModule equaliser;
    // What the workbench pages are handed.
    utilities::views::WorkbenchServices pages;
};

AppWorkbench::AppWorkbench(const AppWorkbenchServices& services) : services_(services) {}

AppWorkbench::~AppWorkbench() {
    if (!areas_) return;
    // A way out that skipped the teardown still hands the devices back; the queues run what it
    // asks of them before the areas go.
    deactivate();
    // The route hands the output back before its parts go.
    areas_->equaliser.shutdown();
}

AppWorkbench::Areas& AppWorkbench::areas() {
    if (!areas_) areas_ = std::make_unique<Areas>(services_);
    return *areas_;
}

void AppWorkbench::activate() {
    auto& areas = this->areas();
    // The equaliser may reach the sound server from the admitted start on.
    areas.equaliser.controller.controller->setRuntimeAccess(true);
    if (activated_) return;
    activated_ = true;
    active_ = true;
    // The disks' poll (a second start does nothing), the conveniences left on, then the
    // workbench's own utilities.
    areas.storage.start();
    areas.conveniences.activate();
    areas.workbench.model->activatePersistedFeatures();
}

void AppWorkbench::deactivate() {
    if (!active_) return;
    active_ = false;
    areas_->workbench.model->deactivate();
}

void AppWorkbench::restoreKeyboards(std::function<void(bool restored)> done) {
    if (!areas_) {
        done(true);
        return;
    }
    // On the keyboards' own queue, which ends before the keyboards and the input sources do.
    areas_->keyboardRestore.restore(*areas_->peripherals.parts.keyboardQueue, services_.mainQueue, std::move(done));
}

void AppWorkbench::beginDeparture() {
    areas().departure->begin();
}

void AppWorkbench::renameItem(const std::string& item) {
    areas().conveniences.parts.renameService->renameRequestedItem(item);
}

const utilities::views::WorkbenchServices& AppWorkbench::pages() {
    return areas().pages;
}

}  // namespace quillmar::utilities::app
