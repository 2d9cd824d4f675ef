#include "Quillmar/Shell/BatteryHelperOnboardingInstaller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/security/SignatureVerifier.h"
#include "platform/security/UniqueFd.h"
#include "shared/Text/AsciiText.h"

namespace quillmar::shell {
namespace {

constexpr auto kProbeTimeout = std::chrono::seconds(5);
// The administrator may take a while to answer the prompt.
constexpr auto kInstallTimeout = std::chrono::minutes(10);

}  // namespace

BatteryHelperOnboardingInstaller::BatteryHelperOnboardingInstaller(Environment environment)
    : env_(std::move(environment)) {}

BatteryHelperOnboardingInstaller::Environment BatteryHelperOnboardingInstaller::standardEnvironment(
    const platform::HostRoot& root) {
    const bool machineRoot = root.root() == "/";
    const uid_t self = ::geteuid();
    Environment environment{root, std::make_shared<platform::SystemProcessRunner>(platform::ToolPaths(root)),
                            root.resolve(platform::SignatureVerifier::publicKeyMacPath()),
                            [machineRoot, self](uid_t owner) { return owner == 0 || (!machineRoot && owner == self); }};
    return environment;
}

bool BatteryHelperOnboardingInstaller::installedSMCIsTrusted() const {
    const auto path = env_.root.resolve(kInstalledSMC);
    // Every folder on the way must be root's and closed to others, or the file could be
    // swapped between this check and its use.
    const auto root = env_.root.root().lexically_normal();
    for (auto folder = path.parent_path().lexically_normal();; folder = folder.parent_path()) {
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !env_.trustedOwner(info.st_uid) ||
            (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return false;
        if (folder == root || !folder.has_relative_path()) break;
    }
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Exactly rwxr-xr-x: with no group write, the group that owns it cannot change it.
    if (!env_.trustedOwner(info.st_uid) || (info.st_mode & 07777) != 0755) return false;
    const platform::SignatureVerifier verifier(env_.publicKeyPath);
    const auto check = verifier.verifyDescriptor(fd.get(), std::filesystem::path(path.string() + ".qmsig"));
    return check.valid() && check.identity->teamIdentifier == kTeamIdentifier && check.identity->hardenedRuntime;
}

bool BatteryHelperOnboardingInstaller::isReady(Look look) const {
    // The kernel's threshold is written by the daemon, as root, in its own process: nothing
    // of the user's stands between them, and `smc` has no key there that would tell anything.
    if (env_.machine == Machine::kernel) return env_.kernelChargeLimit;
    const auto battery = env_.root.resolve(kInstalledBattery);
    if (::access(battery.c_str(), X_OK) != 0) return false;
    if (!installedSMCIsTrusted()) return false;
    // Linux keeps the sudoers folder closed to users: there only the probe below can tell.
    struct stat info {};
    if (::lstat(env_.root.resolve(kSudoersRule).c_str(), &info) != 0 && errno != EACCES) return false;
    return probe(look);
}

std::string BatteryHelperOnboardingInstaller::probeGrounds() const {
    // The sudoers folder's own times change when a rule in it is added, removed or replaced,
    // which is all a user who may not look inside it can see of the rule.
    std::vector<std::filesystem::path> paths{env_.root.resolve(kSudo),
                                             env_.root.resolve(kInstalledBattery),
                                             env_.root.resolve(kInstalledSMC),
                                             env_.root.resolve(std::string(kInstalledSMC) + ".qmsig"),
                                             env_.root.resolve(kSudoersRule),
                                             env_.root.resolve(kSudoersRule).parent_path(),
                                             env_.root.resolve("/private/etc/sudoers"),
                                             env_.root.resolve("/private/etc/group")};
    paths.insert(paths.end(), env_.probeAlsoDependsOn.begin(), env_.probeAlsoDependsOn.end());
    std::string grounds;
    for (const auto& path : paths) {
        struct stat info {};
        grounds += path.string();
        if (::lstat(path.c_str(), &info) != 0) {
            grounds += " errno " + std::to_string(errno) + "\n";
            continue;
        }
        for (const auto number :
             {static_cast<long long>(info.st_dev), static_cast<long long>(info.st_ino),
              static_cast<long long>(info.st_mode), static_cast<long long>(info.st_uid),
              static_cast<long long>(info.st_size), static_cast<long long>(info.st_mtim.tv_sec),
              static_cast<long long>(info.st_mtim.tv_nsec), static_cast<long long>(info.st_ctim.tv_sec),
              static_cast<long long>(info.st_ctim.tv_nsec)}) {
            grounds += " " + std::to_string(number);
        }
        grounds += "\n";
    }
    return grounds;
}

bool BatteryHelperOnboardingInstaller::probe(Look look) const {
    std::lock_guard lock(probeLock_);
    auto grounds = probeGrounds();
    if (look == Look::routine && lastProbe_ && lastProbe_->grounds == grounds) return lastProbe_->succeeded;
    platform::ProcessRequest request;
    request.executable = kSudo;
    request.arguments = {"-n", kInstalledSMC, "-k", "CHIE", "-r"};
    request.timeout = kProbeTimeout;
    const bool succeeded = env_.runner->run(request).succeeded();
    lastProbe_ = ProbeAnswer{std::move(grounds), succeeded};
    return succeeded;
}

std::optional<BatteryHelperOnboardingInstaller::Failure> BatteryHelperOnboardingInstaller::install() const {
    // Nothing is installed for the kernel's battery, and nothing is asked of the administrator.
    if (env_.machine == Machine::kernel)
        return isReady() ? std::nullopt : std::optional(Failure{InstallerError::installVerificationFailed, {}});
    struct stat info {};
    if (::stat(env_.root.resolve(kBundledBattery).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Failure{InstallerError::missingBundledTools, {}};
    }
    if (!installedSMCIsTrusted()) return Failure{InstallerError::installVerificationFailed, {}};

    // The prompt's text is the authorisation rule's own message; pkexec passes nothing of ours
    // to root but the fixed program and its one fixed argument.
    platform::ProcessRequest request;
    request.executable = kPkexec;
    request.arguments = {env_.root.resolve(kPrivilegedHelper).string(), "install"};
    request.timeout = kInstallTimeout;
    const auto result = env_.runner->run(request);
    if (!result.succeeded()) {
        const auto output = shared::asciiTrimmed(result.launched ? result.standardOutput + "\n" + result.standardError
                                                                 : result.launchError);
        return Failure{InstallerError::commandFailed, output};
    }
    // The administrator just changed the setup: its probe runs again whatever it answered before.
    if (!isReady(Look::asked)) return Failure{InstallerError::installVerificationFailed, {}};
    return std::nullopt;
}

std::string BatteryHelperOnboardingInstaller::errorDescription(const Failure& failure) {
    switch (failure.error) {
        case InstallerError::commandFailed:
            return failure.output.empty() ? "administrator approval was cancelled or failed" : failure.output;
        case InstallerError::missingBundledTools:
            return "bundled battery helper was not found";
        case InstallerError::installVerificationFailed:
            return "installed helper files could not be verified";
    }
    return {};
}

}  // namespace quillmar::shell
