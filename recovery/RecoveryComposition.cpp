#include "recovery/RecoveryComposition.h"

#include <unistd.h>

#include <thread>

#include "platform/core/ProcessRunner.h"
#include "platform/core/SerialQueue.h"
#include "platform/core/ToolPaths.h"
#include "platform/security/PkexecAdministratorPrompt.h"
#include "platform/security/SignatureVerifier.h"
#include "platform/sysinfo/OperatingSystemVersion.h"
#include "recovery/Core/RecoveryPackageStager.h"
#include "recovery/Core/RecoveryPackageTrust.h"
#include "recovery/Core/RecoveryProcessRunner.h"
#include "recovery/Core/RecoveryUpdateService.h"
#include "recovery/PkexecPrivilegedCommand.h"
#include "recovery/RecoveryDaemonProbe.h"
#include "recovery/RecoveryPackageOpener.h"
#include "recovery/RecoveryRemovalScript.h"
#include "recovery/RecoveryUpdateInstallerSource.h"
#include "recovery/RecoveryUser.h"
#include "shared/Trust/SignedCode.h"
#include "shared/Update/UpdateDownloadTransfer.h"

namespace quillmar::recovery {
namespace {

constexpr const char* kSocketMacPath = "/tmp/quillmar_daemon.sock";
constexpr const char* kDaemonPlist = "/Library/LaunchDaemons/com.quillmar.node.plist";

bool underPrivateRoot(const platform::HostRoot& root) {
    return root.root() != "/";
}

}  // namespace

struct RecoveryComposition::Parts {
    Parts(platform::HostRoot hostRoot, platform::DispatchQueue& main)
        : root(std::move(hostRoot)),
          tools(root),
          mainQueue(main),
          processes(std::make_shared<platform::SystemProcessRunner>(tools)),
          // Under a private host root the daemon runs unprivileged as the current user.
          probe({.socketPath = root.resolve(kSocketMacPath), .daemonUid = underPrivateRoot(root) ? ::getuid() : 0}),
          privileged(processes, tools),
          removalScript(
              {.hostRoot = root.root(),
               .trustedOwner = [privateRoot = underPrivateRoot(root)](
                                   uid_t owner) { return owner == 0 || (privateRoot && owner == ::getuid()); }}),
          signedCode(platform::SignatureVerifier::defaultPublicKeyPath()),
          toolRunner(*processes, std::filesystem::temp_directory_path()),
          trust(toolRunner, signedCode, std::filesystem::temp_directory_path()),
          administrator(*processes),
          stager({.root = root,
                  .tools = tools,
                  .prompt = administrator,
                  .signedCode = signedCode,
                  .privilegedUser = underPrivateRoot(root) ? ::getuid() : 0,
                  .privilegedGroup = underPrivateRoot(root) ? ::getgid() : 0}),
          systemVersion(platform::SystemVersionPlist::at(root)),
          updateService({.stagingFolder = root.resolve(RecoveryUpdateService::kStagingMacPath),
                         .downloads = downloads,
                         .system = systemVersion,
                         .clock = platform::SystemClock::shared(),
                         .trust = trust,
                         .stager = stager,
                         .mainQueue = mainQueue}),
          installerSource(updateService),
          opener(tools),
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
                 RecoveryRunner::Paths{.plistPath = kDaemonPlist, .resolvedPlistPath = root.resolve(kDaemonPlist)},
                 RecoveryRunner::Polling{}) {}

    platform::HostRoot root;
    platform::ToolPaths tools;
    platform::DispatchQueue& mainQueue;
    // The probes, the restart and the removal wait on sockets, prompts and processes here.
    platform::SerialQueue workQueue{"com.quillmar.recovery.work"};
    std::shared_ptr<platform::ProcessRunner> processes;
    RecoveryDaemonProbe probe;
    PkexecPrivilegedCommand privileged;
    RecoveryRemovalScript removalScript;
    shared::SignedCode signedCode;
    RecoveryProcessRunner toolRunner;
    RecoveryPackageTrust trust;
    platform::PkexecAdministratorPrompt administrator;
    RecoveryPackageStager stager;
    platform::SystemVersionPlist systemVersion;
    shared::UpdateDownloadTransfer::Factory downloads;
    RecoveryUpdateService updateService;
    RecoveryUpdateInstallerSource installerSource;
    RecoveryPackageOpener opener;
    uid_t userFloor;
    RecoveryRunner runner;
};

RecoveryComposition::RecoveryComposition(platform::HostRoot root, platform::DispatchQueue& mainQueue)
    : parts_(std::make_unique<Parts>(std::move(root), mainQueue)) {}

RecoveryComposition::~RecoveryComposition() = default;

RecoveryRunner& RecoveryComposition::runner() {
    return parts_->runner;
}

}  // namespace quillmar::recovery
