#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/Conveniences/DockRecentAppsPreference.h"
#include "Quillmar/Utilities/Conveniences/FinderPreferenceController.h"
#include "Quillmar/Utilities/Conveniences/QuillmarFinderRenameService.h"
#include "Quillmar/Utilities/Conveniences/SystemConvenienceCoordinator.h"
#include "Quillmar/Utilities/Conveniences/UtilityFinderRenameController.h"
#include "Quillmar/Utilities/Conveniences/UtilityFinderWindowSizeController.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/HostRoot.h"
#include "platform/core/QueueFactory.h"
#include "platform/filemanager/FileManagerBackends.h"

namespace quillmar::utilities::conveniences {

// What the file manager's side is built from; everything outlives the parts.
struct FinderConveniencesNeeds {
    platform::QueueFactory& queues;
    platform::DispatchQueue& mainQueue;
    const platform::HostRoot& root;     // simulation or not
    platform::DefaultsStore& defaults;  // the app's own settings (the remembered window size)
    platform::DefaultsStore& finderDomain;
    platform::DefaultsStore& globalDomain;
    UtilityActivityLog& activity;
    std::string terminal;  // the fixed program opened in a folder
    // The desktop's file manager's own preferences (at "/"); unset: the two domains' stores.
    std::optional<FinderPreferenceController::PreferenceTransport> desktopPreferences{};
};

// The file manager's side: the rename watcher and the window-size memory (which the input
// runtime starts and stops, so these are built before it and go after it) and the preferences
// the workbench reaches. The queue is declared first, so it goes last; the file manager's
// surfaces outlive the controllers over them.
struct FinderConveniencesParts {
    std::unique_ptr<platform::DispatchQueue> scanQueue;  // the rename watcher's folder listings
    platform::FileManagerBackends fileManager;
    std::unique_ptr<UtilityFinderRenameController> renameController;
    std::unique_ptr<UtilityFinderWindowSizeController> windowSizeController;
    std::unique_ptr<FinderPreferenceController> preferences;
};

// Below a private host root the simulated file manager; at "/" the surfaces that report it
// unavailable.
FinderConveniencesParts assembleFinderConveniences(const FinderConveniencesNeeds& needs);

// What the system conveniences are built from; everything outlives the parts. The daemon's
// disk-eject warning, the input runtime, the rename alerts and the reveal are the composition's
// adapters.
struct ConveniencesNeeds {
    platform::QueueFactory& queues;
    platform::DispatchQueue& mainQueue;
    const platform::HostRoot& root;       // the style sheet's home, and simulation or not
    platform::DefaultsStore& defaults;    // the app's own settings
    platform::DefaultsStore& dockDomain;  // the simulated dock's preferences (below a private root)
    ConvenienceDiskWarning& diskWarning;
    ConvenienceInputRuntime& inputRuntime;
    FinderRenamePrompt& renamePrompt;
    FinderReveal& reveal;
    QuillmarFinderRenameService::Translate translate;
    // The desktop browser's style sheet (at "/"); none: the folder in the home of the host root.
    SafariStyleSheetFiles* desktopStyleSheet = nullptr;
    // The rename's entries in the file managers' menus (in the home of the host root).
    FileManagerActionFiles* renameAction = nullptr;
    // The file manager's display preferences (the finder conveniences' controller).
    FinderPreferenceController* fileManagerPreferences = nullptr;
};

// The coordinator (over the input runtime, so built after it) and the rename service. The
// queues are declared first, so they go last.
struct ConveniencesParts {
    std::unique_ptr<platform::DispatchQueue> workQueue;    // the coordinator's blocking work
    std::unique_ptr<platform::DispatchQueue> renameQueue;  // one rename at a time
    std::unique_ptr<DockPreferenceTools> dockTools;
    std::unique_ptr<SafariStyleSheetFiles> safariFiles;  // in the home of the host root
    std::unique_ptr<SystemConvenienceCoordinator> coordinator;
    std::unique_ptr<QuillmarFinderRenameService> renameService;
};

// Below a private host root the simulated dock; at "/" the tools that report it unavailable.
ConveniencesParts assembleConveniences(const ConveniencesNeeds& needs);

}  // namespace quillmar::utilities::conveniences
