/*
 * Wires the file manager's side and the system conveniences together from what the application
 * supplies. FileManagerModule is built first, because ConveniencesModule takes its preferences
 * controller and keeps a reference to it. Each constructor creates its stores and helpers, then
 * hands them to an assemble function that returns the working parts. Afterwards area supplies the
 * workbench entry, and activate switches on what was left on.
 */
#include "Quillmar/Utilities/Conveniences/Module/ConveniencesModule.h"

#include <QCoreApplication>

#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/Conveniences/ConveniencesWorkbenchArea.h"
#include "Quillmar/Utilities/Conveniences/Views/SafariStyleSettingsModal.h"

namespace quillmar::utilities::conveniences {

// Members are built in the order the struct declares them, so both stores and the desktop backend
// exist before finder is assembled from them. The parameter desktopPreferences has been moved from
// by then, hence the this-> that reaches the member of the same name.
FileManagerModule::FileManagerModule(const workbench::WorkbenchModuleNeeds& needs,
                                     DesktopFinderPreferenceBackend desktopPreferences,
                                     std::unique_ptr<platform::X11FileManagerWindowSizes> windows)
    : finderDefaults(platform::FileDefaultsStore::userDomainPath(needs.root, FinderPreferenceController::finderDomain)),
      globalDefaults(platform::FileDefaultsStore::userDomainPath(needs.root, FinderPreferenceController::globalDomain)),
      desktopPreferences(std::move(desktopPreferences)),
      finder(assembleFinderConveniences({
          .queues = needs.queues,
          .mainQueue = needs.mainQueue,
          .root = needs.root,
          .defaults = needs.defaults,
          .finderDomain = finderDefaults,
          .globalDomain = globalDefaults,
          .activity = needs.log,
          .terminal = "/usr/bin/x-terminal-emulator",
          .desktopPreferences = this->desktopPreferences.transport,
      })),
      windows(std::move(windows)) {}

// The helpers are declared before parts because it receives raw pointers to the style sheet and
// rename entries; they are built earlier and destroyed later. The reveal callback captures this,
// so the module must stay at its address, and kit is captured by reference and must outlive it.
ConveniencesModule::ConveniencesModule(const workbench::WorkbenchModuleNeeds& needs, const uikit::KitEnvironment& kit,
                                       const platform::ConsoleLog& console, controlcore::DaemonClient& daemon,
                                       FileManagerModule& fileManager, ConvenienceInputRuntime& inputRuntime,
                                       std::unique_ptr<SafariStyleSheetFiles> desktopStyleSheet)
    : dockDefaults(platform::FileDefaultsStore::userDomainPath(needs.root, "com.apple.dock")),
      diskWarning(daemon),
      renameDialogs([&kit] { return kit.tr("common.ok"); }),
      reveal(needs.queues, console),
      desktopStyleSheet(std::move(desktopStyleSheet)),
      renameEntries(std::make_unique<FileManagerRenameEntries>(needs.root.home(),
                                                               QCoreApplication::applicationFilePath().toStdString())),
      parts(assembleConveniences({
          .queues = needs.queues,
          .mainQueue = needs.mainQueue,
          .root = needs.root,
          .defaults = needs.defaults,
          .dockDomain = dockDefaults,
          .diskWarning = diskWarning,
          .inputRuntime = inputRuntime,
          .renamePrompt = renameDialogs,
          .reveal = reveal,
          .translate = [&kit](std::string_view key) { return kit.tr(key); },
          .desktopStyleSheet = this->desktopStyleSheet.get(),
          .renameAction = renameEntries.get(),
          .fileManagerPreferences = fileManager.finder.preferences.get(),
      })),
      cards(views::ConvenienceContractPanelServices{
          .coordinator = *parts.coordinator,
          .safari = {
              .chooseFontFile =
                  [&kit](QWidget* parent) { return views::SafariStyleSettingsServices::openFontPanel(parent, kit); },
              .reveal = [this](const std::filesystem::path& item) { reveal.reveal(item); }},
      }),
      finderActions(*fileManager.finder.preferences),
      fileManager(fileManager) {}

// The preferences come from the file manager's module, while the actions and the place picker are
// this module's own members.
workbench::WorkbenchAreaEntry ConveniencesModule::area() {
    return {ConveniencesWorkbenchArea::start,
            ConveniencesWorkbenchArea::maker(*fileManager.finder.preferences, finderActions, placePicker)};
}

// The constructor calls neither step, so the caller decides when saved choices take effect.
// Utilities are activated first, then the rename action.
void ConveniencesModule::activate() {
    parts.coordinator->activatePersistedUtilities();
    parts.coordinator->activatePersistedRenameAction();
}

}  // namespace quillmar::utilities::conveniences
