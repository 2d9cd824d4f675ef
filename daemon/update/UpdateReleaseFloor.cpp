/*
 * Holds the installed app against a stored minimum release, raises that minimum, and shuts down an
 * app found below it. Both the check and the raise take the installed version from the identity
 * object, which throws when the app's signature does not hold, and that throw becomes a plain
 * false. Raising goes through a temporary file and a rename, so a reader meets either the old
 * floor or the new one. The quarantine does not check the floor itself: the caller decides that it
 * is due.
 */
#include "daemon/update/UpdateReleaseFloor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "daemon/update/UpdateFileError.h"
#include "daemon/update/UpdateFiles.h"
#include "platform/core/AtomicFile.h"
#include "shared/DaemonLink/DaemonCommands.h"
#include "shared/DaemonLink/DaemonRequest.h"
#include "shared/Update/UpdateTrustPolicy.h"

namespace quillmar::update {
namespace {

// Fixed, so each quarantine is recorded under the same transaction ID. It must stay a parseable
// UUID, because quarantineDowngradedRelease dereferences the parse result unchecked.
constexpr std::string_view kQuarantineTransactionID = "00000000-0000-4000-8000-000000000005";

bool sameRelease(const AppVersion& installed, const shared::ProtectedReleaseFloor& floor) {
    return installed.version == floor.version && installed.bundleVersion == floor.bundleVersion;
}

// Strictly newer, so an equal release gives false; callers that accept equality test sameRelease
// first.
bool isAbove(const AppVersion& installed, const shared::ProtectedReleaseFloor& floor) {
    return shared::UpdateTrustPolicy::isStrictlyNewer(installed.version, installed.bundleVersion, floor.version,
                                                      floor.bundleVersion);
}

// A pattern for "pkill -f" that matches exactly this program path at the start of a command line.
std::string commandLinePattern(const std::filesystem::path& program) {
    // For "/a/b.c" the result is "^/a/b\.c( |$)": the caret keeps a process that merely has the
    // path among its arguments from matching.
    std::string pattern = "^";
    for (char c : program.string()) {
        if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    // The path must be followed by a space or the end of the line, otherwise "/a/b.c" would also
    // match "/a/b.cd".
    return pattern + "( |$)";
}

}  // namespace

// Keeps references only, so all six services must outlive this object.
UpdateReleaseFloor::UpdateReleaseFloor(const UpdateEnvironment& environment, const UpdateLocations& locations,
                                       const UpdateToolRunner& tools, const UpdateReleaseIdentity& identity,
                                       const UpdateDaemonHealth& health,
                                       UpdateInstallationStatusStore& installationStatus)
    : environment_(environment),
      locations_(locations),
      tools_(tools),
      identity_(identity),
      health_(health),
      installationStatus_(installationStatus) {}

bool UpdateReleaseFloor::releaseSatisfiesFloor(std::string_view version, std::string_view bundleVersion,
                                               std::string_view floorVersion, std::string_view floorBundleVersion) {
    shared::ProtectedReleaseFloor floor;
    floor.version = floorVersion;
    floor.bundleVersion = floorBundleVersion;
    return floor.admits(version, bundleVersion);
}

std::optional<shared::ProtectedReleaseFloor> UpdateReleaseFloor::loadProtectedReleaseFloor() const {
    return shared::ProtectedReleaseFloor::read(locations_.protectedReleaseFloorURL, environment_.privilegedUID).floor;
}

// A missing file passes, since nothing has been recorded yet. A file that exists but does not load
// fails, as does an installed app whose identity check throws, so doubt counts as below the floor.
bool UpdateReleaseFloor::protectedReleaseFloorIsSatisfied() const {
    if (!UpdateFiles::exists(locations_.protectedReleaseFloorURL)) return true;
    auto floor = loadProtectedReleaseFloor();
    if (!floor) return false;
    try {
        AppVersion installed = identity_.trustedInstalledAppVersion();
        return releaseSatisfiesFloor(installed.version, installed.bundleVersion, floor->version, floor->bundleVersion);
    } catch (const std::exception&) {
        return false;
    }
}

// True means the floor now stands at the installed release, whether or not a write was needed.
bool UpdateReleaseFloor::advanceProtectedReleaseFloor() const {
    AppVersion installed;
    try {
        installed = identity_.trustedInstalledAppVersion();
    } catch (const std::exception&) {
        return false;
    }
    if (auto floor = loadProtectedReleaseFloor()) {
        // Tested before isAbove, which is false for an equal release: without this line a second
        // call for the same release would report failure.
        if (sameRelease(installed, *floor)) return true;
        if (!isAbove(installed, *floor)) return false;
    } else if (UpdateFiles::exists(locations_.protectedReleaseFloorURL)) {
        // Present but untrusted: it blocks, and only someone with root rights may repair it.
        return false;
    }
    shared::ProtectedReleaseFloor raised;
    raised.version = installed.version;
    raised.bundleVersion = installed.bundleVersion;
    raised.updatedAtUTC = environment_.nowText();
    try {
        persistProtectedReleaseFloor(raised);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void UpdateReleaseFloor::persistProtectedReleaseFloor(const shared::ProtectedReleaseFloor& floor) const {
    const std::filesystem::path& target = locations_.protectedReleaseFloorURL;
    const std::filesystem::path folder = target.parent_path();
    // Must be read before createFolder, after which the folder exists either way. Only a new
    // folder adds an entry to its parent that needs syncing.
    const bool folderExisted = UpdateFiles::exists(folder);
    UpdateFiles::createFolder(folder, 0700);
    if (::chown(folder.c_str(), environment_.privilegedUID, environment_.privilegedGID) != 0)
        throw UpdateFileError::posix(errno, "failed to set the owner of " + folder.string());
    if (!folderExisted) UpdateFiles::syncDirectory(folder.parent_path());

    // In the target's own folder, so the rename stays within one file system and replaces the
    // target in one step. The random part keeps two writers from sharing a name.
    const std::filesystem::path temporary = folder / (".high-water-" + shared::Uuid::random().string() + ".tmp");
    auto bytes = floor.propertyList();
    if (!bytes) throw UpdateFileError::file(UpdateFileError::writeUnknown, "cannot encode the release floor");
    platform::FileWriteOptions options;
    options.mode = 0600;
    options.createParentDirectories = false;
    if (auto written = platform::writeFileAtomically(temporary, *bytes, options); !written)
        throw UpdateFileError::file(UpdateFileError::writeUnknown, written.error);
    if (::chmod(temporary.c_str(), 0600) != 0)
        throw UpdateFileError::file(UpdateFileError::writeNoPermission, "cannot set mode of " + temporary.string());
    // Ownership is set before the rename, so the file never appears under its final name with
    // another owner. If chown fails, the rename is not tried and the old floor stays.
    if (::chown(temporary.c_str(), environment_.privilegedUID, environment_.privilegedGID) != 0 ||
        ::rename(temporary.c_str(), target.c_str()) != 0) {
        // Saved first, because unlink may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        throw UpdateFileError::posix(error, "failed to replace " + target.string());
    }
    // The contents are synced, then the folder that holds the renamed entry; without the second
    // sync a power loss could bring the old floor back.
    UpdateFiles::syncFile(target);
    UpdateFiles::syncDirectory(folder);
}

void UpdateReleaseFloor::quarantineDowngradedRelease() {
    // Sent while the daemon is still loaded, since the bootout below ends it. The answer is
    // ignored: the quarantine goes on whether or not the reset succeeds.
    if (health_.trustedDaemonSocketExists())
        health_.daemonCommandIsHealthy(shared::DaemonRequest::bare(shared::DaemonCommand::resetToVanilla), 2);

    // The daemon's job goes first, then system sleep is allowed again, then the running apps are
    // ended.
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {"/bin/launchctl", {"bootout", "system", locations_.daemonLaunchDaemonPlistURL.string()}},
        {"/usr/bin/pmset", {"disablesleep", "0"}},
        {"/usr/bin/pkill", {"-f", commandLinePattern(locations_.installedAppURL / "Contents/MacOS/Quillmar")}},
        {"/usr/bin/pkill", {"-f", commandLinePattern(locations_.recoveryAppURL / "Contents/MacOS/QuillmarRecovery")}},
    };
    for (const auto& [tool, arguments] : commands) {
        // Caught for each command, so a tool that cannot be run does not keep the later ones from
        // running. Exit statuses are not looked at; pkill, for one, exits with 1 when no process
        // matches.
        try {
            tools_.runAllowingFailure(tool, arguments, std::nullopt, UpdateToolRunner::kToolTimeoutSeconds);
        } catch (const std::exception& error) {
            environment_.logFailure("quarantine cannot run " + tool, error.what());
        }
    }

    auto floor = loadProtectedReleaseFloor();
    UpdateInstallationGate::Snapshot quarantine;
    quarantine.transactionID = *shared::Uuid::parse(kQuarantineTransactionID);
    quarantine.stagedPackagePath = "release-floor-violation";
    // The record names the floor as the expected release, for instance 1.4.0 when the floor is
    // 1.4.0. If the floor cannot be loaded, the word "protected" stands in for both fields.
    quarantine.expectedVersion = floor ? floor->version : "protected";
    quarantine.expectedBundleVersion = floor ? floor->bundleVersion : "protected";
    quarantine.source = "release_floor";
    quarantine.ownerPID = static_cast<std::int32_t>(environment_.processID);
    quarantine.startedAtUTC = environment_.nowText();
    // Recorded last, after the release is out of service; a failed write is only logged.
    try {
        installationStatus_.write(UpdateInstallationStatusStore::State::manualRecoveryRequired, quarantine,
                                  environment_.nowText());
    } catch (const std::exception& error) {
        environment_.logFailure("quarantine cannot record \"manual_recovery_required\"", error.what());
    }
}

}  // namespace quillmar::update
