#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/DispatchQueue.h"
#include "platform/security/AdministratorPrompt.h"
#include "recovery/RecoveryDaemonProbe.h"
#include "recovery/RecoveryInstallerSource.h"
#include "recovery/RecoveryRemovalScript.h"
#include "recovery/RecoveryResult.h"
#include "recovery/RecoveryUser.h"
#include "shared/DaemonLink/DaemonCommands.h"

namespace quillmar::recovery {

// The work behind the recovery window's three actions. Each calls its completion exactly once
// with a RecoveryResult; slow work runs on the work queue, never on the caller's.
class RecoveryRunner {
public:
    using Completion = std::function<void(RecoveryResult)>;

    static constexpr const char* kProbeCommand = shared::DaemonCommand::getRuntimeOwnership;
    static constexpr const char* kRestartPrompt = "Quillmar daemon을 복구합니다.";
    static constexpr const char* kRemovalPrompt = "Quillmar을 안전하게 제거합니다.";

    struct Paths {
        // Where the daemon's job definition is, to see whether there is anything to restart.
        std::filesystem::path resolvedPlistPath = "/Library/LaunchDaemons/com.quillmar.node.plist";
    };

    // A daemon can take a few seconds to listen after a restart: the runner keeps probing
    // until it answers or the attempts run out.
    struct Polling {
        int attempts = 40;
        std::chrono::milliseconds interval{250};
    };

    struct Collaborators {
        DaemonProbe& probe;
        platform::AdministratorPrompt& privileged;
        RecoveryInstallerSource& installerSource;
        // Decides whether root may run the removal script and the privileged helper.
        const RecoveryRemovalScript& removalScript;
        std::function<std::optional<RecoveryUser>()> currentUser;
        // Hands a verified package to the system's installer; false when it refused.
        std::function<bool(const std::filesystem::path&)> openPackage;
        platform::DispatchQueue& workQueue;
        platform::DispatchQueue& mainQueue;
        // Waits between probes (a test passes one that returns at once).
        std::function<void(std::chrono::milliseconds)> pause;
    };

    explicit RecoveryRunner(Collaborators collaborators);
    RecoveryRunner(Collaborators collaborators, Paths paths, Polling polling);

    void restore(Completion completion);
    void reinstallLatest(Completion completion);
    // The removal ("delete" is a keyword here).
    void deleteProduct(bool removeSettings, Completion completion);
    // Stops a reinstall whose download stalls; its completion still comes.
    void cancelReinstall();

    bool sendIPC(const std::string& command) { return collaborators_.probe.sendIPC(command); }

    // The removal script's mode argument.
    static const char* removalMode(bool removeSettings) { return removeSettings ? "remove" : "keep"; }

private:
    RecoveryResult restoreNow();
    bool restartDaemon();
    bool probeUntilAlive();
    static RecoveryResult removalResult(const platform::AdministratorPrompt::Outcome& outcome, bool removeSettings);

    Collaborators collaborators_;
    Paths paths_;
    Polling polling_;
};

}  // namespace quillmar::recovery
