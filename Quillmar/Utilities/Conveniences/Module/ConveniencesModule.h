#pragma once

#include <memory>
#include <optional>

#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Common/WorkbenchModuleNeeds.h"
#include "Quillmar/Utilities/Conveniences/ConveniencesAssembly.h"
#include "Quillmar/Utilities/Conveniences/Module/DesktopFinderPreferenceBackend.h"
#include "Quillmar/Utilities/Conveniences/Views/ConvenienceWorkbenchViews.h"
#include "Quillmar/Utilities/Conveniences/Views/DesktopFileManagerPorts.h"
#include "Quillmar/Utilities/Conveniences/Views/FinderRenameDialogs.h"
#include "Quillmar/Utilities/Views/DesktopWorkbenchPorts.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/filemanager/X11FileManagerWindowSizes.h"

namespace quillmar::uikit {
struct KitEnvironment;
}

namespace quillmar::utilities::conveniences {

// The file manager's side of the conveniences, which the input runtime's hooks reach: made before
// the runtime, so it goes after it.
struct FileManagerModule {
    // At "/": `desktopPreferences`, the desktop file manager's own, and in an X session `windows`,
    // the file manager's windows (none elsewhere).
    FileManagerModule(const workbench::WorkbenchModuleNeeds& needs, DesktopFinderPreferenceBackend desktopPreferences,
                      std::unique_ptr<platform::X11FileManagerWindowSizes> windows);

    platform::FileDefaultsStore finderDefaults;
    platform::FileDefaultsStore globalDefaults;
    // At "/": the desktop file manager's own preferences, put back when the app goes.
    DesktopFinderPreferenceBackend desktopPreferences;
    FinderConveniencesParts finder;
    // At "/" in an X session: the file manager's windows, whose sizes the input runtime remembers.
    std::unique_ptr<platform::X11FileManagerWindowSizes> windows;
};

// The conveniences' disk-eject warning through the daemon; the calls block, and the
// conveniences make them on their own work queue.
class DaemonClientDiskWarning final : public ConvenienceDiskWarning {
public:
    explicit DaemonClientDiskWarning(controlcore::DaemonClient& daemon) : daemon_(daemon) {}
    controlcore::DiskEjectWarningReadback readback() override { return daemon_.getDiskEjectWarningReadback(); }
    std::optional<controlcore::DiskEjectWarningState> setSuppressed(bool suppressed) override {
        return daemon_.setDiskEjectWarningSuppressed(suppressed);
    }

private:
    controlcore::DaemonClient& daemon_;
};

// The system conveniences as the app builds them over `inputRuntime`, their face on the app's
// input runtime, with their panels, the rename service, and the file manager's actions and file
// chooser the area drives. `desktopStyleSheet` is the desktop browser's style sheet at "/" (none
// below a private root). Everything referred to outlives the module.
struct ConveniencesModule {
    ConveniencesModule(const workbench::WorkbenchModuleNeeds& needs, const uikit::KitEnvironment& kit,
                       const platform::ConsoleLog& console, controlcore::DaemonClient& daemon,
                       FileManagerModule& fileManager, ConvenienceInputRuntime& inputRuntime,
                       std::unique_ptr<SafariStyleSheetFiles> desktopStyleSheet);
    workbench::WorkbenchAreaEntry area();
    // The conveniences left on and the rename action, once the app is admitted.
    void activate();

    platform::FileDefaultsStore dockDefaults;
    DaemonClientDiskWarning diskWarning;
    views::FinderRenameDialogs renameDialogs;
    views::DesktopFileManagerReveal reveal;
    // At "/": the desktop browser's style sheet, or none that any browser reads.
    std::unique_ptr<SafariStyleSheetFiles> desktopStyleSheet;
    std::unique_ptr<FileManagerActionFiles> renameEntries;
    ConveniencesParts parts;
    // The conveniences' panels on the workbench pages.
    views::ConvenienceWorkbenchViews cards;
    // The file manager's actions and the file chooser.
    views::DesktopFinderActions finderActions;
    views::DesktopPlacePicker placePicker;
    FileManagerModule& fileManager;
};

}  // namespace quillmar::utilities::conveniences
