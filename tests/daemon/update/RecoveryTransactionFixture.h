/*
 * Gives recovery tests a sandboxed installer whose transaction steps are fakes, together with
 * helpers that set the scene for it. A test usually lays down a release, opens a transaction by
 * publishing a marker through a gate of its own, and then drives the assembly, which finds that
 * marker on disk. Markers and status records are stamped with the sandbox clock, so moving that
 * clock changes how old they look.
 */
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "daemon/update/UpdateInstallerAssembly.h"
#include "platform/core/InternetDate.h"
#include "platform/tools/package/PackageReceipt.h"
#include "tests/daemon/update/FakeTransactionOperations.h"
#include "tests/daemon/update/UpdateSandbox.h"

namespace quillmar::testing {

// The installer's building blocks over a sandbox with fakes for the backup, runner and rollback steps,
// and helpers that open a transaction as another process would, lay down a release and move
// the clock.
class RecoveryTransactionFixture : public ::testing::Test {
protected:
    using State = update::UpdateInstallationStatusStore::State;
    using Snapshot = update::UpdateInstallationGate::Snapshot;
    using Result = update::UpdateRecovery::RecoveryResult;

    // Default owner of a marker, of a runner reservation and of the process added by ownerIsAlive.
    // Sharing it makes all three refer to the same process unless a test passes another pid.
    static constexpr pid_t kOwnerPID = 4242;

    // Publishes a marker the way a daemon or switch process `owner` would.
    Snapshot openTransactionFor(const std::string& source, const std::string& version, const std::string& build,
                                const std::string& digest, pid_t owner = kOwnerPID) {
        // A separate gate on the assembly's marker path, with its own owner pid, so the assembly
        // meets a marker that it did not publish itself.
        update::UpdateInstallationGate gate(assembly->locations().updateTransactionMarker, ::geteuid(), owner);
        Snapshot values;
        // Only a path is recorded; no package file is created here.
        values.stagedPackagePath = assembly->locations().rootStagingDirectory.string() + "/Quillmar-staged.pkg";
        values.expectedVersion = version;
        values.expectedBundleVersion = build;
        values.expectedDaemonSHA256 = digest;
        values.source = source;
        values.startedAtUTC = platform::InternetDate::format(sandbox.clock->now());
        // EXPECT is used because ASSERT can't be used in a function that returns a value. On
        // failure the test is marked as failed but runs on, with an empty snapshot if the marker
        // can't be read.
        EXPECT_TRUE(gate.publishMarker(values));
        // The marker is read back because no transaction ID is set above; callers need the one
        // that the published marker carries.
        auto snapshot = gate.readMarker();
        EXPECT_TRUE(snapshot);
        return snapshot.value_or(Snapshot{});
    }

    // The digest has the length of a SHA-256 in hex but belongs to no program in the sandbox.
    // Tests that need a matching one call openTransactionFor with the result of installRelease.
    Snapshot openTransaction(const std::string& source = "app") {
        return openTransactionFor(source, "1.4.2", "58", std::string(64, 'a'));
    }

    void record(State state, const Snapshot& snapshot) {
        assembly->installationStatus().write(state, snapshot, platform::InternetDate::format(sandbox.clock->now()));
    }

    // No value means that the store returned no record, which a test can tell apart from every
    // state.
    std::optional<State> recordedState() {
        auto stored = assembly->installationStatus().read();
        if (!stored) return std::nullopt;
        return stored->state;
    }

    bool markerExists() const { return std::filesystem::exists(assembly->locations().updateTransactionMarker); }

    void advance(double seconds) {
        // Takes fractions of a second, such as 0.5; whatever is finer than the clock's own unit is
        // cut off.
        sandbox.clock->advance(
            std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds)));
    }

    void ownerIsAlive(pid_t pid = kOwnerPID) {
        sandbox.processes->processes.push_back({pid, ::geteuid(), "/usr/local/quillmar/quillmar-node"});
    }

    // Needs an open transaction. A failed ASSERT leaves only this helper, so the calling test
    // continues with the failure noted.
    void reserveRunner(const Snapshot& snapshot) {
        update::UpdateInstallationGate gate(assembly->locations().updateTransactionMarker, ::geteuid(), kOwnerPID);
        ASSERT_TRUE(gate.reserveRunner(snapshot.transactionID));
    }

    // Lays down a whole, healthy release: app, recovery app, daemon program, recovery actor
    // and its job, the package receipt, a loaded daemon job and a daemon that answers. The
    // daemon program's digest is returned.
    std::string installRelease(const std::string& version, const std::string& build) {
        sandbox.installApp(version, build);
        sandbox.makeApp(assembly->locations().recoveryAppURL, "com.fernhollow.QuillmarRecovery", version, build,
                        "com.fernhollow.QuillmarRecovery");
        // Both programs give the same identity, so daemon and recovery actor agree on protocol,
        // version and build.
        const std::string identity = "protocol=2 version=" + version + " build=" + build;
        sandbox.makeDaemonProgram(assembly->locations().canonicalDaemonURL, identity);
        sandbox.makeDaemonProgram(assembly->locations().recoveryActorURL, identity);
        const auto plist = assembly->locations().recoveryActorPlistURL;
        std::filesystem::create_directories(plist.parent_path());
        std::ofstream(plist) << "<plist/>";
        ::chmod(plist.c_str(), 0644);
        platform::PackageReceipt receipt{"com.quillmar.installer", version + "." + build, "/", 1'780'000'000};
        EXPECT_TRUE(receipt.save(platform::HostRoot(sandbox.root())));
        // Every launchctl request gets this answer whatever its arguments are, so a test that
        // needs a job to be missing must set its own route afterwards.
        sandbox.runner->route("/bin/launchctl", [](const platform::ProcessRequest&) {
            return RoutingProcessRunner::exited(0, "state = running\n");
        });
        EXPECT_TRUE(UpdateSandbox::placeSocketFile(assembly->locations().canonicalDaemonSocketURL));
        // Replies are looked up by the request's exact text, so a change in spacing or key order
        // on the sending side needs the same change here.
        sandbox.daemonSocket->replies[R"({"cmd":"get_hardware_profile"})"] =
            R"({"status":"ok","schema_version":"quillmar_hardware_profile.v2","supports_battery_smc_control":true})";
        sandbox.daemonSocket->replies[R"({"cmd":"get_power_policy_state"})"] =
            R"({"status":"ok","system_sleep_disabled_by_quillmar":false})";
        return UpdateSandbox::sha256Of(assembly->locations().canonicalDaemonURL);
    }

    // The building blocks over the sandbox with fake transaction steps, which `operations` points to.
    std::unique_ptr<update::UpdateInstallerAssembly> assemblyWithFakeOperations() {
        auto fake = std::make_unique<FakeTransactionOperations>();
        // The plain pointer is taken before ownership moves into the options. The fake then
        // belongs to the assembly, so operations must not be used after that assembly is gone.
        operations = fake.get();
        update::UpdateInstallerAssembly::Options options;
        options.transactionOperations = std::move(fake);
        return sandbox.assembly(std::move(options));
    }

    UpdateSandbox sandbox;
    // Must stay between the other two members. Members are initialised in order of declaration:
    // the assembly's initialiser uses the sandbox and sets this pointer, and if this line came
    // later, its nullptr would wipe the pointer out again.
    FakeTransactionOperations* operations = nullptr;
    std::unique_ptr<update::UpdateInstallerAssembly> assembly = assemblyWithFakeOperations();
};

}  // namespace quillmar::testing
