#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/Utilities/App/ConvenienceInputAdapters.h"
#include "Quillmar/Utilities/App/WorkbenchBackendFactory.h"
#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Conveniences/ConveniencesAssembly.h"
#include "Quillmar/Utilities/Conveniences/Views/ConvenienceWorkbenchViews.h"
#include "Quillmar/Utilities/Conveniences/Views/FinderRenameDialogs.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeAccess.h"
#include "Quillmar/Utilities/Views/DesktopWorkbenchPorts.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/filemanager/X11FileManagerNewWindowKey.h"
#include "platform/filemanager/X11FileManagerWindowSizes.h"

namespace quillmar::utilities::app {

struct AppWorkbenchServices;

// The file manager's side of the conveniences, which the input runtime's hooks reach: made before
// the runtime, so it goes after it.
struct FileManagerModule {
    FileManagerModule(const AppWorkbenchServices& needs, UtilityActivityLog& log);

    platform::FileDefaultsStore finderDefaults;
    platform::FileDefaultsStore globalDefaults;
    // At "/": the desktop file manager's own preferences, put back when the app goes.
    DesktopFinderPreferenceBackend desktopPreferences;
    conveniences::FinderConveniencesParts finder;
    // At "/" in an X session: the file manager's windows, whose sizes the input runtime remembers.
    std::unique_ptr<platform::X11FileManagerWindowSizes> windows;
};

// The conveniences' disk-eject warning through the daemon; the calls block, and the
// conveniences make them on their own work queue.
class DaemonClientDiskWarning final : public conveniences::ConvenienceDiskWarning {
public:
    explicit DaemonClientDiskWarning(controlcore::DaemonClient& daemon) : daemon_(daemon) {}
    controlcore::DiskEjectWarningReadback readback() override { return daemon_.getDiskEjectWarningReadback(); }
    std::optional<controlcore::DiskEjectWarningState> setSuppressed(bool suppressed) override {
        return daemon_.setDiskEjectWarningSuppressed(suppressed);
    }

private:
    controlcore::DaemonClient& daemon_;
};

// The system conveniences as the app builds them, one owner of the input runtime (`trusted`
// says whether the user let the app watch the keyboard and pointer), with their panels, the
// rename service, and the file manager's actions and file chooser the area drives.
struct ConveniencesModule {
    ConveniencesModule(const AppWorkbenchServices& needs, const platform::ConsoleLog& console,
                       FileManagerModule& fileManager, input::UtilityInputRuntimeAccess& inputRuntime,
                       std::function<bool()> trusted);
    workbench::WorkbenchAreaMaker area();
    // The conveniences left on and the rename action, once the app is admitted.
    void activate();

    platform::FileDefaultsStore dockDefaults;
    DaemonClientDiskWarning diskWarning;
    // At "/" in an X session: the file manager's new-window key, grabbed while it is active.
    std::unique_ptr<platform::X11FileManagerNewWindowKey> newWindowKey;
    AppConvenienceInputRuntime runtime;
    views::FinderRenameDialogs renameDialogs;
    views::DesktopFileManagerReveal reveal;
    // At "/": the desktop browser's style sheet, or none that any browser reads.
    std::unique_ptr<conveniences::SafariStyleSheetFiles> desktopStyleSheet;
    std::unique_ptr<conveniences::FileManagerActionFiles> renameEntries;
    conveniences::ConveniencesParts parts;
    // The conveniences' panels on the workbench pages.
    views::ConvenienceWorkbenchViews cards;
    // The file manager's actions and the file chooser.
    views::DesktopFinderActions finderActions;
    views::DesktopPlacePicker placePicker;
    FileManagerModule& fileManager;
};

}  // namespace quillmar::utilities::app
