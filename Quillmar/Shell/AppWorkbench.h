#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/Conveniences/SystemConvenienceCoordinator.h"
#include "Quillmar/Utilities/Displays/DisplayBlackoutController.h"
#include "Quillmar/Utilities/Displays/DisplayPatternController.h"
#include "Quillmar/Utilities/Equaliser/EqualizerController.h"
#include "Quillmar/Utilities/Views/ConvenienceContractPanel.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPeripherals.h"
#include "Quillmar/Utilities/Views/WorkbenchDisks.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"
#include "platform/core/Clock.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/HostRoot.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/QueueFactory.h"
#include "platform/notifications/UserNotificationCenter.h"

namespace quillmar::shell {

// What the app's workbench is built from; everything outlives it.
struct AppWorkbenchNeeds {
    const platform::HostRoot& root;
    platform::DispatchQueue& mainQueue;
    platform::QueueFactory& queues;
    platform::DefaultsStore& defaults;
    const platform::Clock& clock;
    const l10n::Localizer& localizer;
    std::function<std::string()> selectedLanguage;
    platform::ProcessRunner& runner;
    // Where the low-battery alerts go, as the app's other alerts do.
    platform::UserNotificationCenter& notifications;
    // Opens a web address in the user's browser (the disk benchmark's references).
    std::function<void(const std::string& address)> openAddress;
    // The texts the display tools' covers and walkthrough (and the font chooser) are written in.
    const uikit::KitEnvironment& kit;
    // The disk-eject warning as the daemon reads and writes it.
    utilities::conveniences::ConvenienceDiskWarning& diskWarning;
};

// The workbench model with the utility areas its switches drive, each over the backend its
// platform layer picks for this host root (the real facility, the reason it is unavailable,
// or the demo's simulation below a private root), and the journal they all write. Built once
// by the app's composition; the areas go after the model and its queues.
class AppWorkbench {
public:
    explicit AppWorkbench(const AppWorkbenchNeeds& needs);
    ~AppWorkbench();
    AppWorkbench(const AppWorkbench&) = delete;
    AppWorkbench& operator=(const AppWorkbench&) = delete;

    workbench::UtilityWorkbenchModel& model();
    // Starts what the stored switches ask for (the equaliser among them): once per process,
    // after the app was admitted. Building the workbench starts nothing.
    void activate();
    // Hands back what the workbench changed (keyboards, mice, displays, audio, the input
    // runtime); only after activate(), and once. The stored switches stay as they are.
    void deactivate();
    // The input system's own report of whether the app may watch and post input.
    bool trustedForInput();
    // The input sources and the language key as the workbench page drives them.
    utilities::views::UtilityWorkbenchKeyboardTools& keyboardTools();
    // The system conveniences (the disk-eject warning, the dock, the file manager's Command-T
    // hook, the browser style sheet) and what their panels on the page are handed. At start-up
    // `conveniences().activatePersistedUtilities()` puts a Command-T hook left on back in force;
    // it rides on the input runtime as its owner "convenience", so the runtime's teardown at
    // quit ends it with the workbench's own owner.
    utilities::conveniences::SystemConvenienceCoordinator& conveniences();
    const utilities::views::ConvenienceContractPanelServices& conveniencePanels();
    // The external disks' model (its probes run on a queue of its own) and the benchmarks.
    const utilities::views::UtilityWorkbenchDisks& disks();
    // The display category's cards and the app's display tools. There is one blackout and one
    // pattern controller for the whole app, their screen events wired: the quit restores
    // every cover and closes the pattern window through these.
    utilities::views::UtilityWorkbenchDisplayTools& displayTools();
    // The equaliser the audio category shows; the runtime access switch turns it on and off.
    utilities::equaliser::EqualizerController& equaliser();
    utilities::displays::DisplayBlackoutController& displayBlackout();
    utilities::displays::DisplayPatternController& displayPatterns();
    // Where the display tools hear that another tool presents, or that they are switched off.
    utilities::displays::DisplayToolsNotificationCenter& displayToolNotices();

private:
    struct Areas;
    std::unique_ptr<Areas> areas_;
    bool activated_ = false;
    bool active_ = false;
};

}  // namespace quillmar::shell
