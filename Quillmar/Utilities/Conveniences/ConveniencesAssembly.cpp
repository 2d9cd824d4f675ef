/*
 * Builds the conveniences in two steps and returns the parts that own them: the file manager's
 * side, then the system conveniences with their coordinator and rename service. In both steps the
 * queues and backends are made before the controllers, because the controllers are constructed
 * from references to them. What the two steps share, such as the main queue and the app's
 * settings, comes in through the needs.
 */
#include "Quillmar/Utilities/Conveniences/ConveniencesAssembly.h"

namespace quillmar::utilities::conveniences {

FinderConveniencesParts assembleFinderConveniences(const FinderConveniencesNeeds& needs) {
    FinderConveniencesParts parts;
    parts.scanQueue = needs.queues.makeQueue("com.quillmar.finder-rename-directory");
    parts.fileManager = platform::makeFileManagerBackends(needs.root, needs.mainQueue);
    // The backends and the scan queue are dereferenced here, so both must already be filled in.
    parts.renameController = std::make_unique<UtilityFinderRenameController>(
        *parts.fileManager.accessibility, needs.mainQueue, *parts.scanQueue, needs.activity);
    parts.windowSizeController =
        std::make_unique<UtilityFinderWindowSizeController>(*parts.fileManager.windowAccessibility, needs.defaults);
    parts.preferences = std::make_unique<FinderPreferenceController>(
        needs.desktopPreferences
            ? *needs.desktopPreferences
            : FinderPreferenceController::PreferenceTransport::over(needs.finderDomain, needs.globalDomain),
        *parts.fileManager.windowSurface, needs.terminal);
    return parts;
}

ConveniencesParts assembleConveniences(const ConveniencesNeeds& needs) {
    ConveniencesParts parts;
    parts.workQueue = needs.queues.makeQueue("com.quillmar.conveniences");
    parts.renameQueue = needs.queues.makeQueue("com.fernhollow.Quillmar.finder-rename");
    parts.dockTools = makeDockPreferenceTools(needs.root, needs.dockDomain);
    // With a desktop style sheet given, safariFiles stays null and these parts own no sheet.
    if (!needs.desktopStyleSheet)
        parts.safariFiles =
            std::make_unique<SafariStyleSheetFolder>(SystemConvenienceCoordinator::safariDirectory(needs.root.home()));
    // One of the two sources is always set by now, so the dereference is valid.
    SafariStyleSheetFiles& sheet = needs.desktopStyleSheet ? *needs.desktopStyleSheet : *parts.safariFiles;
    parts.coordinator = std::make_unique<SystemConvenienceCoordinator>(
        SystemConvenienceCoordinator::Services{needs.mainQueue, *parts.workQueue, needs.defaults, needs.diskWarning,
                                               *parts.dockTools, needs.inputRuntime, sheet, needs.renameAction,
                                               needs.fileManagerPreferences},
        nullptr);
    parts.renameService = std::make_unique<QuillmarFinderRenameService>(
        *parts.renameQueue, needs.mainQueue, needs.renamePrompt, needs.reveal, needs.translate);
    return parts;
}

}  // namespace quillmar::utilities::conveniences
