/*
 * Command-line program that restarts the daemon, stages a downloaded package, or installs one
 * already staged. main works out the host root and the asking user, then hands the arguments to
 * run, which picks one command. Staging and installing are separate runs joined only by the path
 * staging prints: installing takes that path as plain input and checks the package afresh.
 * launchctl and the installer are started through the same process runner with the same small
 * environment, and failures are explained on the error stream.
 */
#include "recovery/Core/RecoveryHelper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/core/ToolPaths.h"
#include "platform/security/PkexecAdministratorPrompt.h"
#include "recovery/Core/RecoveryFallbackStaging.h"
#include "recovery/Core/RecoveryReleaseCheck.h"

namespace quillmar::recovery {
namespace {

// Allowed for each launchctl step, not for the whole restart: three steps that all hang can take
// about 90 seconds.
constexpr std::chrono::seconds kLaunchctlTimeout{30};
// The installation is the user's to follow in the installer; it is not cut short.
constexpr std::chrono::hours kInstallerTimeout{4};

}  // namespace

RecoveryHelper::RecoveryHelper(Environment environment) : environment_(std::move(environment)) {}

// The counts are exact and include the command word, so staging needs five entries: the command
// and its four operands. One operand too few or too many gets the usage text and runs nothing.
int RecoveryHelper::run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) const {
    if (arguments.size() == 1 && arguments[0] == kRestartDaemon) return restartDaemon(err);
    if (arguments.size() == 5 && arguments[0] == kStagePackage) return stagePackage(arguments, out, err);
    if (arguments.size() == 2 && arguments[0] == kInstallPackage) return installPackage(arguments[1], out, err);
    err << "usage: quillmar-recovery-helper " << kRestartDaemon << "\n"
        << "       quillmar-recovery-helper " << kStagePackage << " PACKAGE SHA256 VERSION BUILD\n"
        << "       quillmar-recovery-helper " << kInstallPackage << " STAGED-PACKAGE\n";
    return 2;
}

// Stop, load and start the daemon's job; like the job's own restart, a failing step does not
// stop the next. Without the job's definition there is nothing to restart.
int RecoveryHelper::restartDaemon(std::ostream& err) const {
    struct stat info {};
    const auto plist = environment_.root.resolve(kDaemonPlist);
    // lstat does not follow links, so a link at the definition's path counts as no definition, and
    // the restart ends with 0.
    if (::lstat(plist.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    // The order matters: launchd refuses to bootstrap a job that is still loaded, so bootout goes
    // first. With -k, kickstart also replaces an instance that is already running.
    const std::vector<std::vector<std::string>> steps = {
        {"bootout", "system", kDaemonPlist},
        {"bootstrap", "system", kDaemonPlist},
        {"kickstart", "-k", kDaemonJob},
    };
    // Becomes 1 only when launchctl could not be started. A step that ran and failed, such as
    // bootout of a job that was not loaded, is reported but leaves the status as it was.
    int status = 0;
    for (const auto& arguments : steps) {
        platform::ProcessRequest request;
        request.executable = kLaunchctl;
        request.arguments = arguments;
        request.environment = toolEnvironment();
        request.timeout = kLaunchctlTimeout;
        const auto result = environment_.processes.run(request);
        if (!result.launched) {
            err << "launchctl " << arguments[0] << ": " << result.launchError << "\n";
            status = 1;
        } else if (!result.succeeded()) {
            err << "launchctl " << arguments[0] << ": " << result.standardError;
        }
    }
    return status;
}

int RecoveryHelper::stagePackage(const std::vector<std::string>& arguments, std::ostream& out,
                                 std::ostream& err) const {
    const RecoveryFallbackStaging staging({
        .root = environment_.root,
        .owner = environment_.owner,
        .caller = environment_.caller,
    });
    // Filled by position: arguments[1] is the package, so the digest, version and build are
    // entries 2 to 4.
    const RecoveryReleaseCheck::Manifest manifest{arguments[2], arguments[3], arguments[4]};
    const auto check = releaseCheck();
    const auto staged = staging.stage(arguments[1], manifest.sha256,
                                      [&](const std::filesystem::path& copy, const std::filesystem::path& folder) {
                                          // Called by stage once the copy's digest has matched,
                                          // while the copy still has its temporary name. A reason
                                          // returned here makes stage remove the copy and comes
                                          // back as its error text.
                                          return check.refusal(copy, manifest, folder);
                                      });
    if (const auto* reason = std::get_if<std::string>(&staged)) {
        err << "quillmar-recovery-helper: " << *reason << "\n";
        return 1;
    }
    // The staged path is the last line: the app takes that line as the answer.
    out << std::get<std::filesystem::path>(staged).string() << "\n" << std::flush;
    return 0;
}

// Only a copy root staged itself runs under this prompt, never a package of the user's choosing,
// and only once root has checked that copy itself: whatever put it there, nothing unsigned or
// below the release floor reaches the installer.
int RecoveryHelper::installPackage(const std::string& staged, std::ostream& out, std::ostream& err) const {
    // From here on the resolved path is used, not the text that was passed in.
    const auto package = RecoveryFallbackStaging::stagedCopy(staged, environment_.root, environment_.owner.user);
    if (!package) {
        err << "quillmar-recovery-helper: " << staged << " is not a package staged in the recovery folder\n";
        return 1;
    }
    // This command is given no manifest, so there is no expected digest, version or build to pass
    // on.
    if (const auto refusal = releaseCheck().refusal(*package, std::nullopt, package->parent_path())) {
        err << "quillmar-recovery-helper: " << *refusal << "\n";
        return 1;
    }
    platform::ProcessRequest request;
    request.executable = kInstaller;
    request.arguments = {"-pkg", package->string(), "-target", "/"};
    request.environment = toolEnvironment();
    request.timeout = kInstallerTimeout;
    const auto result = environment_.processes.run(request);
    out << result.standardOutput << std::flush;
    err << (result.launched ? result.standardError : result.launchError + "\n");
    // A run that was cut short or killed has no exit status of its own to report, so it becomes 1
    // and cannot pass for success.
    if (!result.launched || result.timedOut || result.terminationSignal != 0) return 1;
    return result.exitStatus;
}

RecoveryReleaseCheck RecoveryHelper::releaseCheck() const {
    return RecoveryReleaseCheck({
        .root = environment_.root,
        .owner = environment_.owner.user,
        .processes = environment_.processes,
        .toolEnvironment = toolEnvironment(),
    });
}

// PATH is fixed here rather than taken from the caller. QUILLMAR_ROOT is added only under a
// private host root: with the root at /tmp/host it is "/tmp/host", with "/" it is absent.
std::map<std::string, std::string> RecoveryHelper::toolEnvironment() const {
    std::map<std::string, std::string> environment{{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}};
    if (environment_.root.root() != "/") environment["QUILLMAR_ROOT"] = environment_.root.root().string();
    return environment;
}

int RecoveryHelper::main(int argc, char** argv) {
    std::error_code error;
    // The kernel's link names the binary really running, whereas argv[0] is whatever the caller
    // chose to pass.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto rootPath = error ? std::nullopt : platform::HostRoot::ofInstalledProgram(self, kProgram);
    if (!rootPath) {
        std::cerr << "quillmar-recovery-helper: not installed at " << kProgram << "\n";
        return 1;
    }
    const platform::HostRoot root(*rootPath);
    const bool machineRoot = root.root() == "/";
    if (machineRoot && ::geteuid() != 0) {
        std::cerr << "quillmar-recovery-helper: must run as root\n";
        return 1;
    }
    // pkexec names the account that asked; under a private host root it is whoever runs this.
    auto caller = platform::PkexecAdministratorPrompt::requestingUser(std::getenv("PKEXEC_UID"));
    // Without this stop, the fallback to getuid() below would make root the asking user, and
    // staging would then look for a download owned by root.
    if (!caller && machineRoot) {
        std::cerr << "quillmar-recovery-helper: run through pkexec\n";
        return 1;
    }
    // Declared before the helper, so it is destroyed after it.
    platform::SystemProcessRunner processes{platform::ToolPaths(root)};
    const RecoveryHelper helper({
        .root = root,
        .owner = platform::PrivilegedUser::forHost(root),
        .caller = caller.value_or(::getuid()),
        .processes = processes,
    });
    return helper.run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}

}  // namespace quillmar::recovery
