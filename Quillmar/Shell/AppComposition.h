#pragma once

#include <filesystem>
#include <memory>

#include "Quillmar/Shell/AppLaunchOptions.h"
#include "Quillmar/Shell/QuillmarAppChannel.h"
#include "Quillmar/Shell/QuillmarOnboardingGate.h"
#include "Quillmar/Shell/UpdateHandover.h"
#include "platform/core/HostRoot.h"

namespace quillmar::platform {
class DefaultsStore;
}
namespace quillmar::uikit {
struct KitEnvironment;
}

namespace quillmar::shell {

class AppDelegate;
class ApplicationShell;

// The app's object graph, built once per process from the host root, which is resolved here and
// nowhere below: every reader, store and client gets its paths and collaborators from this one
// place. The control core's process-wide `shared` accessors return its members.
//
// It is built in two stages. The first (Parts) holds what the start needs to decide whether
// this copy may run: the daemon client, the stores, the instance lock. The second (Runtime)
// holds the state object that applies the user's saved settings and keeps the daemon's lease;
// it is made on first use, which the start makes only once the daemon admitted this copy.
class AppComposition {
public:
    AppComposition(platform::HostRoot root, QuillmarAppChannel channel);
    ~AppComposition();
    AppComposition(const AppComposition&) = delete;
    AppComposition& operator=(const AppComposition&) = delete;

    // The running app's graph, from the environment's host root and this copy's channel; built
    // on first use (the app's entry asks for it before anything else).
    static AppComposition& production();

    const platform::HostRoot& root() const { return root_; }
    QuillmarAppChannel channel() const { return channel_; }

    struct Parts;
    Parts& parts() { return *parts_; }

    struct Runtime;
    // Made on first use.
    Runtime& runtime();
    bool hasRuntime() const { return runtime_ != nullptr; }

    // What the desktop side needs of the graph: the app's defaults, where the instance lock
    // lives, and (from the runtime) the environment of the window's views.
    platform::DefaultsStore& defaults();
    const std::filesystem::path& instanceLockFile();
    uikit::KitEnvironment& kitEnvironment();
    // What the onboarding gate in front of the window's content reads and calls; from the runtime.
    QuillmarOnboardingGate::Environment onboardingEnvironment();

    // The delegate of this process, wired to the graph and to the desktop side `shell`; the
    // production copy hands an installed update over through `updates` when given.
    std::unique_ptr<AppDelegate> makeDelegate(ApplicationShell& shell, const AppLaunchOptions& options,
                                              UpdateHandover::Presenter* updates = nullptr);

private:
    std::unique_ptr<UpdateHandover> makeUpdateHandover(UpdateHandover::Presenter& presenter,
                                                       const AppLaunchOptions& options);

    platform::HostRoot root_;
    QuillmarAppChannel channel_;
    std::unique_ptr<Parts> parts_;
    std::unique_ptr<Runtime> runtime_;
};

}  // namespace quillmar::shell
