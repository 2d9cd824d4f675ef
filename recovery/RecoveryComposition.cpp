/*
 * Builds the objects behind the recovery runner and owns them for as long as the composition
 * lives. Construction goes from the host root and tool paths through the probe, prompt, script
 * check and installer source to the runner, which works through all of these. The main queue is
 * borrowed from the caller and must outlive the composition.
 */
#include "recovery/RecoveryComposition.h"

#include <thread>

#include "platform/core/PrivilegedUser.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/SerialQueue.h"
#include "platform/core/ToolPaths.h"
#include "platform/security/PkexecAdministratorPrompt.h"
#include "recovery/Core/RecoveryHelper.h"
#include "recovery/Core/RecoveryUpdateComposition.h"
#include "recovery/RecoveryDaemonProbe.h"
#include "recovery/RecoveryPackageOpener.h"
#include "recovery/RecoveryRemovalScript.h"
#include "recovery/RecoveryUpdateInstallerSource.h"
#include "recovery/RecoveryUser.h"
#include "shared/DaemonLink/DaemonConnector.h"
#include "shared/DaemonLink/DaemonSocketExchange.h"

namespace quillmar::recovery {
namespace {

// The prompt waits for a person; the time-out only keeps a lost prompt from holding the work
// queue for ever.
constexpr std::chrono::minutes kPromptTimeout{10};

}  // namespace

// Members are initialized in the order of their declarations below. Tools and probe need root,
// privileged needs processes, installerSource needs updates and opener needs removalScript, so
// moving a field can make an initializer read an object that is not built yet. The runner's
// lambdas capture this, so a Parts must stay at one address.
struct RecoveryComposition::Parts {
    Parts(platform::HostRoot hostRoot, platform::DispatchQueue& main)
        : root(std::move(hostRoot)),
          tools(root),
          mainQueue(main),
          processes(std::make_shared<platform::SystemProcessRunner>(tools)),
          // Under a private host root the daemon runs unprivileged as the current user.
          probe({.socketPath = root.resolve(shared::DaemonSocketExchange::kMacPath),
                 .daemonUid = platform::PrivilegedUser::forHost(root).user,
                 .connector = shared::DaemonConnector::ofThisProcess()}),
          privileged(*processes, tools, kPromptTimeout),
          removalScript({.hostRoot = root.root(),
                         .trustedOwner = [rootUser = platform::PrivilegedUser::forHost(root).user](
                                             uid_t owner) { return owner == 0 || owner == rootUser; }}),
          updates(root),
          installerSource(updates.service()),
          opener(tools, removalScript),
          userFloor(RecoveryUser::loginUidFloor()),
          runner(RecoveryRunner::Collaborators{
                     .probe = probe,
                     .privileged = privileged,
                     .installerSource = installerSource,
                     .removalScript = removalScript,
                     .currentUser = [this] { return RecoveryUser::current(userFloor); },
                     .openPackage = [this](const std::filesystem::path& package) { return opener.open(package); },
                     .workQueue = workQueue,
                     .mainQueue = mainQueue,
                     .pause = [](std::chrono::milliseconds interval) { std::this_thread::sleep_for(interval); },
                 },
                 RecoveryRunner::Paths{.resolvedPlistPath = root.resolve(RecoveryHelper::kDaemonPlist)},
                 RecoveryRunner::Polling{}) {}

    // First, because the paths, the daemon's user and the trusted owner are all derived from it.
    platform::HostRoot root;
    platform::ToolPaths tools;
    platform::DispatchQueue& mainQueue;
    // The probes, the restart and the removal wait on sockets, prompts and processes here.
    platform::SerialQueue workQueue{"com.quillmar.recovery.work"};
    // Has to precede privileged, which is built from the object it points to.
    std::shared_ptr<platform::ProcessRunner> processes;
    RecoveryDaemonProbe probe;
    platform::PkexecAdministratorPrompt privileged;
    RecoveryRemovalScript removalScript;
    RecoveryUpdateComposition updates;
    RecoveryUpdateInstallerSource installerSource;
    RecoveryPackageOpener opener;
    // Read once at construction and passed to RecoveryUser::current each time the runner asks for
    // the user.
    uid_t userFloor;
    // Last, so that everything its collaborators name exists before it, and so that it is
    // destroyed before them.
    RecoveryRunner runner;
};

RecoveryComposition::RecoveryComposition(platform::HostRoot root, platform::DispatchQueue& mainQueue)
    : parts_(std::make_unique<Parts>(std::move(root), mainQueue)) {}

// Defined here because unique_ptr can delete Parts only where the type is complete.
RecoveryComposition::~RecoveryComposition() = default;

// The reference is valid only while this composition lives.
RecoveryRunner& RecoveryComposition::runner() {
    return parts_->runner;
}

}  // namespace quillmar::recovery
