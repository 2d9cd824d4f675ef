/*
 * Answers whether other privileged processes or the recovery actor are there, and clears what a
 * transaction leaves on disk. The answers come from the process list, file attributes and
 * launchctl on each call; nothing is cached. Clean-up is best effort: failures to remove the
 * retired actor are logged and never reach the caller.
 */
#include "daemon/update/UpdateProcessProbes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "daemon/update/UpdateFiles.h"
#include "platform/security/CodeSignature.h"

namespace quillmar::update {
namespace {

// Fragments are plain substrings in any order, and an empty list matches every command line.
bool containsAll(const std::string& commandLine, const std::vector<std::string>& fragments) {
    return std::all_of(fragments.begin(), fragments.end(),
                       [&](const std::string& fragment) { return commandLine.find(fragment) != std::string::npos; });
}

}  // namespace

UpdateProcessProbes::UpdateProcessProbes(const UpdateEnvironment& environment, const UpdateLocations& locations,
                                         const UpdateToolRunner& tools, const UpdateReleaseIdentity& identity)
    : environment_(environment), locations_(locations), tools_(tools), identity_(identity) {}

bool UpdateProcessProbes::rootProcessIsActive(pid_t pid) const {
    // The probing process is never the other process it looks for (a pid recorded in a
    // marker may since have been given to us).
    if (pid <= 1 || pid == environment_.processID) return false;
    auto process = environment_.processes->process(pid);
    if (!process || process->uid != environment_.privilegedUID) return false;
    return process->commandLine.find("quillmar-node") != std::string::npos ||
           process->commandLine.find("com.quillmar.update-recovery") != std::string::npos;
}

// Skipping our own pid matters because this process may run as the same user and carry the same
// fragments.
bool UpdateProcessProbes::rootProcessIsActive(const std::vector<std::string>& requiredFragments) const {
    for (const auto& process : environment_.processes->allProcesses()) {
        if (process.pid == environment_.processID || process.uid != environment_.privilegedUID) continue;
        if (containsAll(process.commandLine, requiredFragments)) return true;
    }
    return false;
}

// The checks on user, program and plist come first, so launchctl is run only when they all pass.
bool UpdateProcessProbes::recoveryActorIsReady() const {
    if (!environment_.runsPrivileged()) return false;
    if (!identity_.trustedTool(locations_.recoveryActorURL)) return false;
    struct stat info {};
    // lstat does not follow links, so a symbolic link fails the regular-file test. The mask 022
    // refuses group or world write: 0644 & 022 is 0 and passes, 0664 & 022 is 020 and does not.
    if (::lstat(locations_.recoveryActorPlistURL.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != environment_.privilegedUID || (info.st_mode & 022) != 0)
        return false;
    try {
        return tools_
                   .runAllowingFailure("/bin/launchctl", {"print", "system/com.quillmar.update-recovery"}, std::nullopt,
                                       UpdateToolRunner::kToolTimeoutSeconds)
                   .exitCode == 0;
    } catch (const std::exception&) {
        // A launchctl that cannot be run counts as "not ready".
        return false;
    }
}

void UpdateProcessProbes::cleanupStagedPackages(const std::optional<std::filesystem::path>& package) const {
    if (package) {
        // Normalizing first folds ".." away: with staging folder /s, "/s/../t/a.pkg" becomes
        // "/t/a.pkg" and is left alone. The slash added to the folder keeps "/s-old/a.pkg" from
        // matching.
        const std::string path = package->lexically_normal().string();
        const std::string staging = locations_.rootStagingDirectory.string() + "/";
        if (path.starts_with(staging) && path.ends_with(".pkg")) {
            ::unlink(path.c_str());
            ::unlink(platform::CodeSignature::pathFor(path).c_str());
        }
    }
    cleanupRetiredRecoveryActor();
}

void UpdateProcessProbes::cleanupRetiredRecoveryActor() const {
    const std::filesystem::path retired = locations_.recoveryActorURL.string() + ".previous";
    struct stat info {};
    // No retired actor is the plain case and ends here without a log entry.
    if (::lstat(retired.c_str(), &info) != 0) return;
    std::error_code removal;
    std::filesystem::remove_all(retired, removal);
    if (removal)
        environment_.logFailure("cannot remove the retired recovery actor " + retired.string(), removal.message());
    // The folder is flushed even after a failed removal, since remove_all may have deleted part of
    // the tree.
    try {
        UpdateFiles::syncDirectory(retired.parent_path());
    } catch (const std::exception& error) {
        environment_.logFailure("cannot flush the folder of the retired recovery actor", error.what());
    }
}

}  // namespace quillmar::update
