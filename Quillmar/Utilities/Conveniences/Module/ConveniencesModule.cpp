#include "Quillmar/Utilities/Conveniences/Module/ConveniencesModule.h"

#include <QCoreApplication>

#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/App/AppWorkbench.h"
#include "Quillmar/Utilities/Conveniences/ConveniencesWorkbenchArea.h"
#include "Quillmar/Utilities/Conveniences/Views/SafariStyleSettingsModal.h"

namespace quillmar::utilities::app {

FileManagerModule::FileManagerModule(const AppWorkbenchServices& needs, UtilityActivityLog& log)
    : finderDefaults(platform::FileDefaultsStore::userDomainPath(
          needs.backends.root(), conveniences::FinderPreferenceController::finderDomain)),
      globalDefaults(platform::FileDefaultsStore::userDomainPath(
          needs.backends.root(), conveniences::FinderPreferenceController::globalDomain)),
      desktopPreferences(needs.backends.finderPreferences()),
      finder(conveniences::assembleFinderConveniences({
          .queues = needs.queues,
          .mainQueue = needs.mainQueue,
          .root = needs.backends.root(),
          .defaults = needs.defaults,
          .finderDomain = finderDefaults,
          .globalDomain = globalDefaults,
          .activity = log,
          .terminal = "/usr/bin/x-terminal-emulator",
          .desktopPreferences = desktopPreferences.transport,
      })),
      windows(needs.backends.fileManagerWindows(needs.defaults)) {}

ConveniencesModule::ConveniencesModule(const AppWorkbenchServices& needs, const platform::ConsoleLog& console,
                                       FileManagerModule& fileManager, input::UtilityInputRuntimeAccess& inputRuntime,
                                       std::function<bool()> trusted)
    : dockDefaults(platform::FileDefaultsStore::userDomainPath(needs.backends.root(), "com.apple.dock")),
      diskWarning(needs.daemon),
      newWindowKey(needs.backends.fileManagerNewWindowKey(needs.defaults)),
      runtime(newWindowKey ? AppConvenienceInputRuntime(inputRuntime, trusted, newWindowKey.get(), needs.mainQueue)
                           : AppConvenienceInputRuntime(inputRuntime, trusted)),
      renameDialogs(
          [&localizer = needs.kit.localizer, &kit = needs.kit] { return localizer.tr("common.ok", kit.language()); }),
      reveal(needs.queues, console),
      desktopStyleSheet(needs.backends.browserStyleSheet()),
      renameEntries(std::make_unique<conveniences::FileManagerRenameEntries>(
          needs.backends.root().home(), QCoreApplication::applicationFilePath().toStdString())),
      parts(conveniences::assembleConveniences({
          .queues = needs.queues,
          .mainQueue = needs.mainQueue,
          .root = needs.backends.root(),
          .defaults = needs.defaults,
          .dockDomain = dockDefaults,
          .diskWarning = diskWarning,
          .inputRuntime = this->runtime,
          .renamePrompt = renameDialogs,
          .reveal = reveal,
          .translate = [&localizer = needs.kit.localizer,
                        &kit = needs.kit](std::string_view key) { return localizer.tr(key, kit.language()); },
          .desktopStyleSheet = desktopStyleSheet.get(),
          .renameAction = renameEntries.get(),
          .fileManagerPreferences = fileManager.finder.preferences.get(),
      })),
      cards(views::ConvenienceContractPanelServices{
          .coordinator = *parts.coordinator,
          .safari = {.chooseFontFile =
                         [&kit = needs.kit](QWidget* parent) {
                             return views::SafariStyleSettingsServices::openFontPanel(parent, kit);
                         },
                     .reveal = [this](const std::filesystem::path& item) { reveal.reveal(item); }},
      }),
      finderActions(*fileManager.finder.preferences),
      fileManager(fileManager) {}

workbench::WorkbenchAreaMaker ConveniencesModule::area() {
    return conveniences::ConveniencesWorkbenchArea::maker(*fileManager.finder.preferences, finderActions, placePicker);
}

void ConveniencesModule::activate() {
    parts.coordinator->activatePersistedUtilities();
    parts.coordinator->activatePersistedRenameAction();
}

}  // namespace quillmar::utilities::app
