#pragma once

#include <sys/types.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/core/HostRoot.h"
#include "platform/core/PrivilegedUser.h"
#include "platform/core/ProcessRunner.h"
#include "recovery/Core/RecoveryReleaseCheck.h"

namespace quillmar::recovery {

// The recovery app's privileged steps, as root runs them through the administrator prompt: one
// fixed, root-owned program in the recovery app's bundle, and one verb per step, each an
// authorisation action of its own (its first argument pins it), so the administrator is asked
// for exactly that step and nothing the user types becomes a program or a shell text:
//   restart-daemon               stop, load and start the daemon's own job; nothing else
//   stage-package PKG SHA256 VERSION BUILD
//                                copy the user's download root-owned into the recovery folder
//                                (RecoveryFallbackStaging) and publish the copy only when root's
//                                own check passes: the manifest's digest and release, the
//                                publisher's signature, the release rules
//                                (RecoveryReleaseCheck); prints its path
//   install-package STAGED       hand a copy staged in the recovery folder, and nothing else,
//                                to the system's installer once root's own check of that copy
//                                passes again
class RecoveryHelper {
public:
    static constexpr const char* kProgram =
        "/Applications/Quillmar-Recovery.app/Contents/Helpers/quillmar-recovery-helper";
    static constexpr const char* kRestartDaemon = "restart-daemon";
    static constexpr const char* kStagePackage = "stage-package";
    static constexpr const char* kInstallPackage = "install-package";
    static constexpr const char* kDaemonPlist = "/Library/LaunchDaemons/com.quillmar.node.plist";
    static constexpr const char* kDaemonJob = "system/com.quillmar.node";  // the daemon's job label
    static constexpr const char* kLaunchctl = "/bin/launchctl";
    static constexpr const char* kInstaller = "/usr/sbin/installer";

    struct Environment {
        platform::HostRoot root;
        // Who owns what root owns.
        platform::PrivilegedUser owner;
        // The user who asked (pkexec's PKEXEC_UID).
        uid_t caller = 0;
        // Runs launchctl and the installer below the root.
        platform::ProcessRunner& processes;
    };

    explicit RecoveryHelper(Environment environment);

    // 0 when the step was done; 2 for arguments it does not take; 1 with the reason on `err`
    // when the step failed.
    int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) const;

    // The program: its host root from where it is installed, the caller from pkexec.
    static int main(int argc, char** argv);

private:
    int restartDaemon(std::ostream& err) const;
    int stagePackage(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) const;
    int installPackage(const std::string& staged, std::ostream& out, std::ostream& err) const;
    RecoveryReleaseCheck releaseCheck() const;
    // What the tools root runs may see of the environment: a fixed search path and the host root.
    std::map<std::string, std::string> toolEnvironment() const;

    Environment environment_;
};

}  // namespace quillmar::recovery
