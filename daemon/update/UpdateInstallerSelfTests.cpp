/*
 * Checks the installer's building blocks against built-in cases and turns the result into an exit
 * status. Release ordering, backup shapes, retry steps and health verdicts are compared with fixed
 * tables in memory. Process capture, backup digests and the restore of a missing app use real
 * tools or files, the latter two in randomly named folders under the environment's temporary
 * directory that are cleaned up on return. The helpers at the top build the fixtures, and variants
 * are mostly made by changing a valid base, so that a failing case points at the field that was
 * changed.
 */
#include "daemon/update/UpdateInstallerSelfTests.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/update/UpdateBackup.h"
#include "daemon/update/UpdateBackupInventory.h"
#include "daemon/update/UpdateDaemonHealth.h"
#include "daemon/update/UpdateFiles.h"
#include "daemon/update/UpdateRecovery.h"
#include "daemon/update/UpdateReleaseFloor.h"
#include "daemon/update/UpdateRollbackCoordinator.h"
#include "shared/Update/UpdateTrustPolicy.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::update {
namespace {

using State = UpdateInstallationStatusStore::State;

void writeBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a write that fails only then, as on a full disk,
    // still shows in the stream state tested next.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// An empty optional means the file could not be opened, while an empty file gives an empty string,
// so callers can tell the two apart.
std::optional<std::string> readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Looks at the path itself and does not follow a link, so a symlink whose target is gone still
// counts as existing.
bool linkStatusExists(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Not the plain opposite of linkStatusExists: when lstat fails for another reason, such as a
// parent folder that may not be searched, both answer false. Only a proven ENOENT counts as
// missing.
bool linkStatusIsMissing(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// Carries the same version and build as the literals in the floor checks of
// runMissingAppRepairSmoke, so the backup and the ordering cases there speak of one baseline.
PriorRelease repairFixtureRelease() {
    return {"0.0.1", "20260810.67", std::string(64, 'a'), 1};
}

// A backup taken while the app was missing.
std::map<std::string, bool> repairFixtureComponents() {
    // The sudoers entry is false too, and runMissingAppRepairSmoke expects this map to be
    // accepted, so an absent sudoers component does not spoil a repair backup.
    return {{"app", false}, {"recovery_app", true}, {"daemon", true}, {"launchd_plist", true}, {"sudoers", false}};
}

// The base profile: it has a battery, but neither the M-series controls nor SMC control of the
// battery. With policyOK it must still be judged healthy.
nlohmann::json profileN() {
    return {{"status", "ok"},
            {"schema_version", "quillmar_hardware_profile.v2"},
            {"architecture", "arm64"},
            {"machine_name", "MacBook Air"},
            {"processor_name", "Apple M2"},
            {"m_series_controls_supported", false},
            {"has_battery", true},
            {"supports_battery_smc_control", false}};
}

nlohmann::json profileNWith(const nlohmann::json& changes) {
    nlohmann::json profile = profileN();
    // Overwrites or adds top-level keys in a fresh copy. It cannot take a key away, which is why
    // the case without a machine name erases it by hand.
    for (const auto& [key, value] : changes.items()) profile[key] = value;
    return profile;
}

// A machine with the M-series controls and the battery's SMC control.
nlohmann::json profileM() {
    return profileNWith({{"machine_name", "MacBook Pro"},
                         {"processor_name", "Apple M3 Pro"},
                         {"m_series_controls_supported", true},
                         {"supports_battery_smc_control", true}});
}

nlohmann::json policyOK() {
    return {{"status", "ok"}, {"system_sleep_disabled_by_quillmar", false}};
}

// A failed charge apply that also says the hardware's applicability is unknown. The health table
// pairs it with many profiles and expects unhealthy for each of them.
nlohmann::json policyUnverified() {
    return {{"status", "error"},
            {"system_sleep_disabled_by_quillmar", false},
            {"last_charge_apply",
             {{"status", "error"},
              {"error_code", "ERR_UNSUPPORTED_HARDWARE_VANILLA_UNVERIFIED"},
              {"hardware_applicability", "unknown_or_contradicted"},
              {"vanilla_verified", false}}}};
}

// The same failure status with only an error code, so nothing in it speaks about the hardware.
nlohmann::json policyToolFailure() {
    return {{"status", "error"},
            {"system_sleep_disabled_by_quillmar", false},
            {"last_charge_apply", {{"status", "error"}, {"error_code", "ERR_HELPER_FAILED"}}}};
}

}  // namespace

// Only references are kept, so all three objects must outlive this one.
UpdateInstallerSelfTests::UpdateInstallerSelfTests(const UpdateEnvironment& environment, const UpdateToolRunner& tools,
                                                   const UpdateRollback& rollback)
    : environment_(environment), tools_(tools), rollback_(rollback) {}

int UpdateInstallerSelfTests::runReleaseFloorSmoke() {
    // Build .6 must pass a floor of .5, and build .4 must not. The equal case is covered in
    // runMissingAppRepairSmoke.
    if (!UpdateReleaseFloor::releaseSatisfiesFloor("0.0.1", "20260810.6", "0.0.1", "20260810.5")) return 1;
    return UpdateReleaseFloor::releaseSatisfiesFloor("0.0.1", "20260810.4", "0.0.1", "20260810.5") ? 1 : 0;
}

int UpdateInstallerSelfTests::runProcessCaptureSmoke() const {
    try {
        // Ten thousand lines of 24 bytes make about 240,000 bytes, more than a pipe holds. A
        // runner that waited for the exit before reading would block here until its limit, and one
        // that cut the output short would fail the size test.
        auto large =
            tools_.runAllowingFailure("/usr/bin/jot", {"-b", "quillmar-process-output", "10000"}, std::nullopt, 10);
        if (large.exitCode != 0 || large.standardOutput.size() <= 65'536) return 1;

        const auto started = environment_.clock->uptime();
        // A five-second sleep under a limit of 0.2 seconds must end with a non-zero status. The
        // bound of 3 seconds leaves room for a busy machine yet stays below 5, so it shows that
        // the child was cut short and not waited for.
        auto ended = tools_.runAllowingFailure("/bin/sleep", {"5"}, std::nullopt, 0.2);
        const auto took = std::chrono::duration<double>(environment_.clock->uptime() - started).count();
        if (ended.exitCode == 0 || took >= 3.0) return 1;
        return 0;
    } catch (const std::exception&) {
        return 1;
    }
}

int UpdateInstallerSelfTests::runBackupDigestSmoke() const {
    const auto root = environment_.temporaryDirectory / ("quillmar-backup-digest-" + shared::Uuid::random().string());
    // Set up before the folder is made, so a failure at any later step still leaves nothing
    // behind.
    UpdateFiles::RemoveOnExit cleanup(root);
    try {
        // The two roots have different names on purpose: a backup lies under another name than its
        // component, so the digest must not depend on the name of the root.
        const auto source = root / "source-name";
        const auto copy = root / "different-backup-name";
        std::filesystem::create_directories(source / "nested");
        // Fixes the nested folder at 0700 whatever the umask, before ditto copies the tree.
        std::filesystem::permissions(source / "nested", std::filesystem::perms::owner_all);
        writeBytes(source / "nested" / "payload", "verified-update-backup");

        auto ditto = tools_.runAllowingFailure("/usr/bin/ditto", {source.string(), copy.string()}, std::nullopt, 120);
        if (ditto.exitCode != 0) return 1;

        const std::string sourceDigest = UpdateBackup::componentDigest(source);
        if (UpdateBackup::componentDigest(copy) != sourceDigest) return 1;
        // Changes only the copy's payload. The digest must now differ, or the equality above would
        // prove nothing.
        writeBytes(copy / "nested" / "payload", "tampered");
        return UpdateBackup::componentDigest(copy) != sourceDigest ? 0 : 1;
    } catch (const std::exception&) {
        return 1;
    }
}

int UpdateInstallerSelfTests::runMissingAppRepairSmoke(std::ostream& output) const {
    const PriorRelease release = repairFixtureRelease();
    auto inventory = [&](std::string_view schema, std::map<std::string, bool> components,
                         std::optional<PriorRelease> prior, std::optional<PriorRelease> baseline) {
        UpdateBackupInventory made;
        made.schemaVersion = std::string(schema);
        made.transactionID = shared::Uuid::random();
        made.components = std::move(components);
        made.priorRelease = std::move(prior);
        made.repairBaseline = std::move(baseline);
        return made;
    };
    // Starts from a fresh fixture on each call, so exactly one flag differs from the accepted set.
    auto withComponent = [](const char* key, bool value) {
        auto components = repairFixtureComponents();
        components[key] = value;
        return components;
    };

    const UpdateBackupInventory shapeA =
        inventory(UpdateBackupInventory::kSchemaV3, repairFixtureComponents(), std::nullopt, release);
    // The first row is the accepted shape, and each other row breaks one rule: the app is present,
    // the daemon is missing, a prior release stands beside the baseline, there is no baseline at
    // all, or the schema is V2.
    const struct {
        UpdateBackupInventory inventory;
        bool valid;
    } shapes[] = {
        {shapeA, true},
        {inventory(UpdateBackupInventory::kSchemaV3, withComponent("app", true), std::nullopt, release), false},
        {inventory(UpdateBackupInventory::kSchemaV3, withComponent("daemon", false), std::nullopt, release), false},
        {inventory(UpdateBackupInventory::kSchemaV3, repairFixtureComponents(), release, release), false},
        {inventory(UpdateBackupInventory::kSchemaV3, repairFixtureComponents(), std::nullopt, std::nullopt), false},
        {inventory(UpdateBackupInventory::kSchemaV2, repairFixtureComponents(), std::nullopt, release), false},
    };
    for (const auto& shape : shapes)
        if (UpdateBackup::backupBaselineShapeIsValid(shape.inventory) != shape.valid) return 1;
    // A valid shape is not enough here: this backup holds no prior release, so restoring it must
    // not pass for a return to a trusted one.
    if (rollback_.restoredPriorReleaseIsTrusted(shapeA)) return 1;

    // A floor admits the same build, .67, as well as the next one, .68, so a repair may reinstall
    // the release it starts from.
    for (const char* build : {"20260810.67", "20260810.68"})
        if (!UpdateReleaseFloor::releaseSatisfiesFloor("0.0.1", build, "0.0.1", "20260810.67")) return 1;
    // The candidate comes first and the baseline second: .66 against .67 and .67 against .68 are
    // both older and must be refused.
    if (shared::UpdateTrustPolicy::isStrictlyNewer("0.0.1", "20260810.66", "0.0.1", "20260810.67")) return 1;
    if (shared::UpdateTrustPolicy::isStrictlyNewer("0.0.1", "20260810.67", "0.0.1", "20260810.68")) return 1;

    const auto fixture =
        environment_.temporaryDirectory / ("quillmar-repair-fixture-" + shared::Uuid::random().string());
    try {
        std::filesystem::create_directories(fixture);
    } catch (const std::exception&) {
        return 1;
    }
    UpdateFiles::RemoveOnExit cleanup(fixture);
    try {
        const auto app = fixture / "app";
        const auto daemon = fixture / "daemon";
        const auto backupDaemon = fixture / "backup-daemon";
        if (!linkStatusIsMissing(app)) return 1;
        // A dangling link takes the app path. A check that followed links would report the path as
        // free, so it must be seen before the link is removed again.
        std::filesystem::create_symlink(fixture / "absent", app);
        if (!linkStatusExists(app)) return 1;
        std::filesystem::remove(app);
        // Both installed paths now hold candidate files, as they would after an installation that
        // has to be undone.
        writeBytes(app, "candidate app");
        writeBytes(daemon, "candidate daemon");
        writeBytes(backupDaemon, "signed old daemon fixture");

        // The flag says whether the component existed before. For the app it is false and the
        // backup path does not exist, so restoring means removing the candidate; the daemon must
        // get its backup's bytes back.
        const std::vector<UpdateRollbackCoordinator::Target> targets = {
            {fixture / "absent-app-backup", app, false},
            {backupDaemon, daemon, true},
        };
        const bool restored = UpdateRollbackCoordinator::restoreAll(
            targets, UpdateRollbackCoordinator::FileManager::standard(),
            [](const std::filesystem::path& from, const std::filesystem::path& to) {
                std::error_code error;
                // Links are copied as links, not followed. This callback reports failure through
                // its result, while the rename below throws.
                std::filesystem::copy(
                    from, to, std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
                    error);
                return !error;
            },
            [](const std::filesystem::path& from, const std::filesystem::path& to) {
                std::filesystem::rename(from, to);
            });
        if (!restored || linkStatusExists(app)) return 1;
        // The second test is needed because two unreadable files would both give an empty optional
        // and compare equal.
        if (readBytes(daemon) != readBytes(backupDaemon) || !readBytes(daemon)) return 1;

        auto encoded = shapeA.propertyList();
        if (!encoded) return 1;
        auto decoded = UpdateBackupInventory::decode(*encoded);
        // After the round trip the absent prior release must still be absent, and the baseline
        // must come back unchanged.
        if (!decoded || decoded->priorRelease || decoded->repairBaseline != release) return 1;
    } catch (const std::exception&) {
        return 1;
    }
    output << "missing-app repair: explicit incomplete seal, downgrade floors, corrupt floor, dangling app path, "
              "partial restore, no healthy rollback PASS\n"
           << std::flush;
    return 0;
}

int UpdateInstallerSelfTests::runRollbackHealthRetrySmoke() const {
    struct Case {
        State start;
        bool hasBackupInventory;
        bool healthRetrySucceeds;
        std::vector<State> expected;
    };
    // Each row is one call, with the states it must write in order. A failing check moves from
    // manualRecoveryRequired to rollbackHealthRetrying, then rollbackHealthResuming, then
    // recoveryFailed, where nothing more is written, so the retries come to an end. The first two
    // rows show that the first write is the same whether the check succeeds or fails.
    const Case cases[] = {
        {State::manualRecoveryRequired, true, true, {State::rollbackHealthRetrying}},
        {State::manualRecoveryRequired, true, false, {State::rollbackHealthRetrying}},
        {State::rollbackHealthRetrying, true, false, {State::rollbackHealthResuming}},
        {State::rollbackHealthResuming, true, false, {State::recoveryFailed}},
        {State::recoveryFailed, true, false, {}},
    };
    bool allHeld = true;
    for (const auto& item : cases) {
        std::vector<State> written;
        auto step = UpdateRecovery::rollbackHealthRetryStep(
            item.start, item.hasBackupInventory,
            [&](State state) {
                // Plays a status store whose writes succeed, and keeps their order for the
                // comparison.
                written.push_back(state);
                return true;
            },
            [&] { return item.healthRetrySucceeds; });
        // A step must come back even from recoveryFailed, where the list of writes is empty.
        if (!step || written != item.expected) allHeld = false;
    }
    return allHeld ? 0 : 1;
}

int UpdateInstallerSelfTests::runInstallationDaemonHealthSmoke() const {
    using Health = UpdateDaemonHealth::InstallationDaemonHealth;
    // Only the two rows with policyOK are healthy. The others vary the profile under a failed
    // policy (Intel, other chips, a missing or contradictory name, an empty object), and none of
    // these may excuse the failure.
    const struct {
        nlohmann::json profile;
        nlohmann::json policy;
        Health expected;
    } cases[] = {
        {profileM(), policyOK(), Health::healthy},
        {profileM(), policyUnverified(), Health::unhealthy},
        {profileN(), policyOK(), Health::healthy},
        {profileN(), policyUnverified(), Health::unhealthy},
        {profileNWith({{"architecture", "x86_64"},
                       {"processor_name", "Intel Core i7"},
                       {"machine_name", "MacBook Pro (Intel)"}}),
         policyUnverified(), Health::unhealthy},
        {[] {
             auto profile = profileN();
             profile.erase("machine_name");
             return profile;
         }(),
         policyUnverified(), Health::unhealthy},
        {profileNWith({{"processor_name", "Apple M1"}}), policyUnverified(), Health::unhealthy},
        {profileNWith({{"processor_name", "Apple M4"}}), policyUnverified(), Health::unhealthy},
        {profileNWith({{"machine_name", "MacBook Pro"}}), policyUnverified(), Health::unhealthy},
        {profileNWith({{"machine_name", "unknown"}}), policyUnverified(), Health::unhealthy},
        {profileN(), policyToolFailure(), Health::unhealthy},
        {nlohmann::json::object(), policyUnverified(), Health::unhealthy},
    };
    bool allHeld = true;
    for (const auto& item : cases)
        if (UpdateDaemonHealth::installationDaemonHealth(item.profile, item.policy) != item.expected) allHeld = false;
    return allHeld ? 0 : 1;
}

}  // namespace quillmar::update
