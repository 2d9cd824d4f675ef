#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Shell/AppLaunchOptions.h"
#include "Quillmar/Shell/DaemonOutageNotice.h"
#include "Quillmar/Shell/PageCatalogue.h"
#include "Quillmar/Shell/QuillmarAppChannel.h"
#include "Quillmar/Shell/QuillmarOnboardingGate.h"
#include "Quillmar/Shell/UpdateHandover.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/HostRoot.h"

namespace quillmar::platform {
class DefaultsStore;
}
namespace quillmar::uikit {
struct KitEnvironment;
}
namespace quillmar::controlcore {
class ThermalManager;
}
namespace quillmar::utilities::app {
class AppWorkbench;
}

namespace quillmar::shell {

class AppDelegate;
class ApplicationShell;

// The app's object graph, built once per process by the app's entry from the host root, which is
// resolved there and nowhere below: every reader, store and client gets its paths and
// collaborators here, and every feature module is handed the services it names.
//
// It is built in two stages (AppComposition.cpp lists the second's modules and fills the services
// struct; AppCompositionParts the first; AppCompositionStart what the start takes from both).
// The first (Parts) holds what the start needs to decide whether
// this copy may run: the daemon client, the stores, the instance lock. The second (Runtime)
// holds the state object that applies the user's saved settings and keeps the daemon's lease,
// and the feature modules built on it; it is made on first use, which the start makes only once
// the daemon admitted this copy.
class AppComposition {
public:
    AppComposition(platform::HostRoot root, QuillmarAppChannel channel, platform::DispatchQueue& mainQueue);
    ~AppComposition();
    AppComposition(const AppComposition&) = delete;
    AppComposition& operator=(const AppComposition&) = delete;

    const platform::HostRoot& root() const { return root_; }
    QuillmarAppChannel channel() const { return channel_; }

    // What the desktop side needs of the graph: the app's defaults, where the instance lock
    // lives, the start-up prompt's request to install an update, and (from the runtime) the
    // environment of the window's views and its pages.
    platform::DefaultsStore& defaults();
    const std::filesystem::path& instanceLockFile();
    const base::Published<bool>& installationRequested();
    uikit::KitEnvironment& kitEnvironment();
    const DaemonOutageNotice& outageNotice();
    // Filled by the runtime's modules; the window asks for a page only after the runtime exists.
    const PageCatalogue& pages() const { return pages_; }
    // What the onboarding gate in front of the window's content reads and calls; from the runtime.
    QuillmarOnboardingGate::Environment onboardingEnvironment();

    // The delegate of this process, wired to the graph and to the desktop side `shell`; the
    // production copy hands an installed update over through `updates` when given.
    std::unique_ptr<AppDelegate> makeDelegate(ApplicationShell& shell, const AppLaunchOptions& options,
                                              UpdateHandover::Presenter* updates = nullptr);
    // The window's first frame with its content (the pages, or the onboarding screen) has been
    // painted: the stored utilities, and the workbench they are built with, may start once the
    // app is admitted. Until then they wait for it (or for kLatestUtilitiesStart after the
    // admission), so neither the first frame nor the pages after it wait on them.
    void windowContentPainted();
    // The sidebar's eject button: the workbench's safe departure, once the runtime exists.
    void beginDeparture();
    // The file manager's action: the rename sheet on `item` (unchecked), once the runtime exists.
    void renameItem(const std::string& item);

private:
    struct Parts;
    struct Runtime;
    class SavedSettings;

    Runtime& runtime();
    bool hasRuntime() const { return runtime_ != nullptr; }
    // The workbench, whose keyboards the quit puts back; none before the runtime is built.
    utilities::app::AppWorkbench* builtWorkbench();
    // The state object, building the runtime on first use.
    controlcore::ThermalManager& thermalManager();
    // Hands back what the workbench changed, if the runtime was built.
    void stopProductUtilities();
    // Posts the stored utilities' start once the app is admitted and the window has had its
    // turn (its content's first frame, none coming, or the latest start has come); once per
    // process.
    void startUtilitiesWhenDue();
    // Posts `work` once the window has had its turn (as the utilities' start waits for it).
    void afterWindowsTurn(std::function<void()> work);
    void windowHadItsTurn();
    std::unique_ptr<UpdateHandover> makeUpdateHandover(UpdateHandover::Presenter& presenter,
                                                       const AppLaunchOptions& options);

    platform::HostRoot root_;
    QuillmarAppChannel channel_;
    platform::DispatchQueue& mainQueue_;
    PageCatalogue pages_;
    std::unique_ptr<Parts> parts_;
    std::unique_ptr<Runtime> runtime_;
    bool utilitiesStopped_ = false;
    // Where the utilities' start stands: whether the window had its turn (its content's first
    // frame or the latest start came), whether a window is coming at all, the admission, and whether the
    // start was posted.
    bool windowHadItsTurn_ = false;
    bool windowExpected_ = true;
    bool utilitiesAdmitted_ = false;
    bool utilitiesPosted_ = false;
    std::vector<std::function<void()>> afterWindow_;
};

}  // namespace quillmar::shell
