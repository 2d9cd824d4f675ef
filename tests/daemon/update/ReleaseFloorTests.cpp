/*
 * Checks the protected release floor, a file that records the lowest release the installed app may
 * have, and the quarantine that follows a downgrade. The tests change the floor file and the
 * installed app in the sandbox, then ask whether the floor is satisfied or have it raised. The
 * same assembly sees those changes between calls, so one test can go through several states. The
 * quarantine tests instead script the system tools and the daemon socket, and check which requests
 * were made and what status was recorded.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "shared/Update/ProtectedReleaseFloor.h"
#include "tests/daemon/update/UpdateSandbox.h"

namespace quillmar::testing {
namespace {

using shared::ProtectedReleaseFloor;

class ReleaseFloorTest : public ::testing::Test {
protected:
    std::filesystem::path floorPath() const {
        return sandbox.path("/Library/Application Support/Quillmar/UpdateSecurity/high-water.plist");
    }
    // Writes a floor the installer accepts, with the folder at 0700 and the file at 0600, so that
    // a test can then break one property and know what caused the refusal. The schema can be
    // replaced for the same purpose.
    void writeFloor(const std::string& version, const std::string& build,
                    const std::string& schema = std::string(ProtectedReleaseFloor::kSchemaVersion)) {
        ProtectedReleaseFloor floor{schema, version, build, "2026-01-01T00:00:00Z"};
        std::filesystem::create_directories(floorPath().parent_path());
        ::chmod(floorPath().parent_path().c_str(), 0700);
        std::ofstream(floorPath()) << *floor.propertyList();
        ::chmod(floorPath().c_str(), 0600);
    }
    // Reads through a link and gives an empty string for a missing file. Raw bytes are compared
    // because they also show changes that a parsed floor would hide.
    std::string floorBytes() const {
        std::ifstream in(floorPath());
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    UpdateSandbox sandbox;
    std::unique_ptr<update::UpdateInstallerAssembly> assembly = sandbox.assembly();
};

TEST_F(ReleaseFloorTest, NoFloorIsSatisfiedAndTheFirstRaiseCreatesIt) {
    // Without a floor there is nothing to fall below, so the check passes even with no app.
    // Raising is stricter: it needs an installed app to take the release from, and must not leave
    // a file when there is none.
    EXPECT_TRUE(assembly->releaseFloor().protectedReleaseFloorIsSatisfied()) << "even without an installed app";
    EXPECT_FALSE(assembly->releaseFloor().advanceProtectedReleaseFloor()) << "raised without a trusted installed app";
    EXPECT_FALSE(std::filesystem::exists(floorPath()));

    sandbox.installApp("1.4.2", "57");
    // This is 2026-03-01T09:15:00Z in seconds since 1970, the time expected in the new floor
    // below.
    sandbox.clock->setNow(std::chrono::system_clock::time_point(std::chrono::seconds(1'772'356'500)));
    EXPECT_TRUE(assembly->releaseFloor().advanceProtectedReleaseFloor());
    auto floor = assembly->releaseFloor().loadProtectedReleaseFloor();
    ASSERT_TRUE(floor);
    EXPECT_EQ(*floor,
              (ProtectedReleaseFloor{"quillmar_protected_release_floor.v1", "1.4.2", "57", "2026-03-01T09:15:00Z"}));
    struct stat info {};
    ASSERT_EQ(::stat(floorPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    ASSERT_EQ(::stat(floorPath().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The folder may hold nothing but the floor itself, so a helper file left over from writing it
    // would be found here.
    for (const auto& entry : std::filesystem::directory_iterator(floorPath().parent_path()))
        EXPECT_EQ(entry.path().filename(), "high-water.plist");
}

TEST_F(ReleaseFloorTest, EqualReleaseSatisfiesAndIsNotRewritten) {
    sandbox.installApp("1.4.2", "57");
    writeFloor("1.4.2", "57");
    const auto before = floorBytes();
    EXPECT_TRUE(assembly->releaseFloor().protectedReleaseFloorIsSatisfied());
    // True means that the floor now stands at the installed release, not that something was
    // written; the unchanged bytes below show the difference.
    EXPECT_TRUE(assembly->releaseFloor().advanceProtectedReleaseFloor());
    EXPECT_EQ(floorBytes(), before);
}

// Starts with an app one build below the floor, 57 against 58, which must neither pass nor pull
// the floor down. Then 1.5 (1) passes and raises it, because 1.5 is above 1.4.2 and the version
// decides before the build does.
TEST_F(ReleaseFloorTest, FloorOnlyMovesUp) {
    sandbox.installApp("1.4.2", "57");
    writeFloor("1.4.2", "58");
    EXPECT_FALSE(assembly->releaseFloor().protectedReleaseFloorIsSatisfied());
    EXPECT_FALSE(assembly->releaseFloor().advanceProtectedReleaseFloor());
    EXPECT_EQ(assembly->releaseFloor().loadProtectedReleaseFloor()->bundleVersion, "58");

    sandbox.installApp("1.5", "1");
    EXPECT_TRUE(assembly->releaseFloor().protectedReleaseFloorIsSatisfied());
    EXPECT_TRUE(assembly->releaseFloor().advanceProtectedReleaseFloor());
    EXPECT_EQ(assembly->releaseFloor().loadProtectedReleaseFloor()->version, "1.5");
}

TEST_F(ReleaseFloorTest, UntrustedFloorBlocksAndIsLeftAlone) {
    // Far above the floor 1.0 (1) used in every row, so a refusal can't come from comparing
    // releases.
    sandbox.installApp("9.9", "1");
    struct Row {
        const char* name;
        std::function<void()> spoil;
    };
    const Row rows[] = {
        {"mode 0644", [&] { ::chmod(floorPath().c_str(), 0644); }},
        {"another schema", [&] { writeFloor("1.0", "1", "quillmar_protected_release_floor.v0"); }},
        {"a key missing",
         [&] {
             // Overwrites the existing file, which keeps its mode 0600. Schema and version are
             // valid, so the refusal is due to the missing build and time.
             std::ofstream(floorPath())
                 << R"(<?xml version="1.0"?><plist version="1.0"><dict>)"
                    R"(<key>schema_version</key><string>quillmar_protected_release_floor.v1</string>)"
                    R"(<key>version</key><string>1.0</string></dict></plist>)";
         }},
        {"not a property list", [&] { std::ofstream(floorPath()) << "{}"; }},
        {"a link",
         [&] {
             // The link leads to the untouched, valid floor, so its content would be accepted;
             // being reached through a link is the only fault.
             std::filesystem::rename(floorPath(), floorPath().string() + ".real");
             std::filesystem::create_symlink(floorPath().string() + ".real", floorPath());
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the whole folder, not just the file. Otherwise a link left by one row would send
        // the next write to its target.
        std::filesystem::remove_all(floorPath().parent_path());
        writeFloor("1.0", "1");
        row.spoil();
        // Taken after the floor was spoiled: the spoiled bytes must survive all three calls, so a
        // bad floor is neither repaired nor replaced.
        const auto before = floorBytes();
        EXPECT_FALSE(assembly->releaseFloor().loadProtectedReleaseFloor());
        EXPECT_FALSE(assembly->releaseFloor().protectedReleaseFloorIsSatisfied());
        EXPECT_FALSE(assembly->releaseFloor().advanceProtectedReleaseFloor());
        EXPECT_EQ(floorBytes(), before);
    }
    std::filesystem::remove_all(floorPath().parent_path());
    writeFloor("1.0", "1");
    // The floor is fresh and valid again, but this assembly expects its files to belong to a
    // different user ID than the one that wrote them.
    auto otherOwner = sandbox.assembly({}, [](auto& environment) { environment.privilegedUID += 1; });
    EXPECT_FALSE(otherOwner->releaseFloor().protectedReleaseFloorIsSatisfied());
    EXPECT_FALSE(otherOwner->releaseFloor().advanceProtectedReleaseFloor());
}

TEST_F(ReleaseFloorTest, UntrustedInstalledAppNeverSatisfiesAFloor) {
    writeFloor("1.0", "1");
    EXPECT_FALSE(assembly->releaseFloor().protectedReleaseFloorIsSatisfied()) << "app missing";
    // The empty last argument leaves the bundle unsigned. Its release 9.0 would be high enough, so
    // the missing signature decides.
    sandbox.makeApp(sandbox.path("/Applications/Quillmar.app"), "com.fernhollow.Quillmar", "9.0", "1", "");
    EXPECT_FALSE(assembly->releaseFloor().protectedReleaseFloorIsSatisfied()) << "app unsigned";
    EXPECT_FALSE(assembly->releaseFloor().advanceProtectedReleaseFloor());
}

// Equal texts satisfy the floor even though 1.4b is not a dotted number. Against 1.4 the two can't
// be put in order, and that counts as not satisfied.
TEST_F(ReleaseFloorTest, ReleasesThatAreNotDottedNumbers) {
    sandbox.installApp("1.4b", "1");
    writeFloor("1.4b", "1");
    EXPECT_TRUE(assembly->releaseFloor().protectedReleaseFloorIsSatisfied());
    writeFloor("1.4", "1");
    EXPECT_FALSE(assembly->releaseFloor().protectedReleaseFloorIsSatisfied());
}

// Builds may have several parts, compared as numbers when the versions are equal: with a floor at
// 20260810.5, build 20260810.6 passes and 20260810.4 does not.
TEST_F(ReleaseFloorTest, BuildsOfOneVersion) {
    writeFloor("0.0.1", "20260810.5");
    sandbox.installApp("0.0.1", "20260810.6");
    EXPECT_TRUE(assembly->releaseFloor().protectedReleaseFloorIsSatisfied());
    sandbox.installApp("0.0.1", "20260810.4");
    EXPECT_FALSE(assembly->releaseFloor().protectedReleaseFloorIsSatisfied());
}

TEST_F(ReleaseFloorTest, QuarantineStopsTheReleaseAndRecordsTheViolation) {
    // The tools are scripted to fail here: launchctl exits with 5 and pkill does not start. The
    // quarantine must still go through all its steps and record the violation.
    sandbox.runner->route("/bin/launchctl", [](const auto&) { return RoutingProcessRunner::exited(5); });
    sandbox.runner->route("/usr/bin/pmset", [](const auto&) { return RoutingProcessRunner::exited(0); });
    sandbox.runner->route("/usr/bin/pkill", [](const auto&) { return platform::ProcessResult{}; });  // cannot start

    assembly->releaseFloor().quarantineDowngradedRelease();

    EXPECT_TRUE(sandbox.daemonSocket->requests.empty()) << "asked a daemon whose socket is missing";
    auto requests = sandbox.runner->requests();
    // The order is fixed: unload the daemon job, let the system sleep again, then stop the app and
    // the recovery app.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].executable, "/bin/launchctl");
    EXPECT_EQ(requests[0].arguments,
              (std::vector<std::string>{"bootout", "system",
                                        sandbox.path("/Library/LaunchDaemons/com.quillmar.node.plist").string()}));
    EXPECT_EQ(requests[1].arguments, (std::vector<std::string>{"disablesleep", "0"}));
    EXPECT_EQ(requests[2].executable, "/usr/bin/pkill");
    EXPECT_EQ(requests[2].arguments[0], "-f");
    // pkill -f takes a regular expression, so the dot in the bundle name is escaped. The ending (
    // |$) allows arguments after the program name but keeps Quillmar from also matching
    // QuillmarRecovery.
    EXPECT_TRUE(requests[2].arguments[1].ends_with("/Applications/Quillmar\\.app/Contents/MacOS/Quillmar( |$)"));
    EXPECT_TRUE(requests[3].arguments[1].ends_with("/Contents/MacOS/QuillmarRecovery( |$)"));
    for (const auto& request : requests) EXPECT_EQ(request.timeout, std::chrono::seconds(120));

    auto record = assembly->installationStatus().read();
    ASSERT_TRUE(record);
    // No transaction is open, so the record carries a fixed ID. With no floor to name, the word
    // "protected" fills both release fields.
    EXPECT_EQ(record->transactionID.string(), "00000000-0000-4000-8000-000000000005");
    EXPECT_EQ(record->state, update::UpdateInstallationStatusStore::State::manualRecoveryRequired);
    EXPECT_EQ(record->expectedVersion, "protected");
    EXPECT_EQ(record->expectedBundleVersion, "protected");
    // Only the status is recorded; a marker would make it look as if an update were under way.
    EXPECT_FALSE(std::filesystem::exists(sandbox.path(update::UpdateLocations::kUpdateTransactionMarker)));
}

TEST_F(ReleaseFloorTest, QuarantineNamesTheFloorAndResetsTheDaemon) {
    writeFloor("1.4.2", "58");
    // Any socket file will do: the probe itself is a fake here.
    ASSERT_TRUE(UpdateSandbox::placeSocketFile(sandbox.path("/tmp/quillmar_daemon.sock")));
    sandbox.runner->route("/bin/launchctl", [](const auto&) { return RoutingProcessRunner::exited(0); });
    sandbox.runner->route("/usr/bin/pmset", [](const auto&) { return RoutingProcessRunner::exited(0); });
    // Exit status 1 from pkill means that no process matched, the normal case when neither app is
    // running.
    sandbox.runner->route("/usr/bin/pkill", [](const auto&) { return RoutingProcessRunner::exited(1); });

    assembly->releaseFloor().quarantineDowngradedRelease();

    // With a socket file present the daemon is asked once to reset itself. The wait is 2 seconds,
    // much shorter than the 120 given to the tools, so a daemon that hangs can't hold up the
    // quarantine for long.
    EXPECT_EQ(sandbox.daemonSocket->requests, std::vector<std::string>{R"({"cmd":"reset_to_vanilla"})"});
    EXPECT_EQ(sandbox.daemonSocket->timeouts, std::vector<std::chrono::seconds>{std::chrono::seconds(2)});
    auto record = assembly->installationStatus().read();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->expectedVersion, "1.4.2");
    EXPECT_EQ(record->expectedBundleVersion, "58");
}

}  // namespace
}  // namespace quillmar::testing
