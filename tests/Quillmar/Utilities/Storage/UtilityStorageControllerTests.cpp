// The storage engine: the external volumes, lsof's answer, the in-use check and eject-all,
// on the in-memory volumes with a recording runner, and with the real lsof on a loop mount.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "Quillmar/Utilities/Storage/UtilityStorageController.h"
#include "platform/storage/SimulatedStorage.h"
#include "platform/storage/SystemStorageVolumes.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopMount.h"
#include "tests/support/RecordingProcessRunner.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using platform::StorageVolume;
using utilities::storage::UtilityEjectResult;
using utilities::storage::UtilityExternalVolume;
using utilities::storage::UtilityStorageController;
using utilities::storage::UtilityVolumeUse;

StorageVolume external(std::uint64_t minor, const std::string& mountPoint, std::optional<std::string> name = {},
                       std::optional<std::string> uuid = {}) {
    return {.mountPoint = mountPoint,
            .device = ::makedev(8, static_cast<unsigned>(minor)),
            .source = "/dev/sdb" + std::to_string(minor),
            .fileSystemType = "exfat",
            .name = std::move(name),
            .uuid = std::move(uuid),
            .internal = false,
            .local = true};
}

class StorageControllerTest : public ::testing::Test {
protected:
    platform::SimulatedStorage storage;
    RecordingProcessRunner runner;
    UtilityStorageController controller{storage, storage, runner};

    // lsof finds nothing open on any volume.
    void idle() {
        runner.setHandler([](const platform::ProcessRequest&) { return RecordingProcessRunner::exited("", 1); });
    }
};

TEST_F(StorageControllerTest, ListsOnlyExternalLocalVolumesByNameAsPeopleCount) {
    storage.mount(external(1, "/media/Disk 10", "Disk 10", "UUID-10"));
    storage.mount(external(2, "/media/disk 2", "disk 2"));
    storage.mount(external(3, "/media/NoLabel"));
    auto internal = external(4, "/home", "Home");
    internal.internal = true;
    storage.mount(internal);
    auto unknown = external(5, "/run/x", "Unknown");
    unknown.internal.reset();
    storage.mount(unknown);
    auto network = external(6, "/mnt/share", "Share");
    network.local = false;
    storage.mount(network);
    auto bound = external(1, "/srv/bound", "Disk 10", "UUID-10");
    bound.wholeFileSystem = false;
    storage.mount(bound);
    storage.mount(external(1, "/media/again", "Disk 10", "UUID-10"));  // the same file system twice
    storage.mount(external(7, "/media/Disk 2/", "Disk 2"));

    const std::vector<UtilityExternalVolume> expected = {
        {"/media/disk 2", "disk 2", "/media/disk 2"},
        {"/media/Disk 2", "Disk 2", "/media/Disk 2"},
        {"UUID-10", "Disk 10", "/media/Disk 10"},
        {"/media/NoLabel", "NoLabel", "/media/NoLabel"},
    };
    EXPECT_EQ(controller.externalVolumes(), expected)
        << "Disk 2 before Disk 10; equal names keep the table's order; no UUID gives the path as id";

    storage.setTableReadable(false);
    EXPECT_TRUE(controller.externalVolumes().empty());
}

TEST(ParseLsof, KeepsTheFilesOnTheVolumeWithTheirProcess) {
    const std::string output =
        "n/media/Backup/before-any-process\n"
        "p12\ncFinder\nf4\nn/media/Backup/a.txt\nf5\nn/media/Backup/./dir/../b.txt\n"
        "n/media/Backup 2/sibling.txt\n"
        "n/media/Backup\n"
        "p13\nf3\nn/media/Backup/nameless\n"
        "pxyz\ncbad\nn/media/Backup/after-bad-pid\n"
        "p+14\ncvim\n\nn/media/Backup/c.txt\nn/media/Backup/c.txt\n"
        "p99999999999\ncbig\nn/media/Backup/overflow\n";
    const std::vector<UtilityVolumeUse> expected = {
        {12, "Finder", "/media/Backup/a.txt"}, {12, "Finder", "/media/Backup/b.txt"},
        {12, "Finder", "/media/Backup"},       {13, "", "/media/Backup/nameless"},
        {14, "vim", "/media/Backup/c.txt"},    {14, "vim", "/media/Backup/c.txt"},
    };
    EXPECT_EQ(UtilityStorageController::parseLsof(output, "/media/Backup/"), expected)
        << "a sibling folder is not the volume; a process without a command line keeps no earlier name";
}

TEST_F(StorageControllerTest, AsksLsofForTheMountWithTheOptionsEnded) {
    idle();
    ASSERT_TRUE(controller.uses({"id", "-rf", "/media/-rf"}));
    const auto requests = runner.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].executable, "/usr/bin/lsof");
    EXPECT_EQ(requests[0].arguments, (std::vector<std::string>{"-F", "pcn", "+f", "--", "/media/-rf"}));
    EXPECT_EQ(requests[0].timeout, std::chrono::seconds(5));
    EXPECT_EQ(requests[0].terminationGrace, std::chrono::seconds(1));
}

TEST_F(StorageControllerTest, UsesAreUnknownUnlessLsofAnsweredCleanly) {
    const UtilityExternalVolume volume{"id", "Stick", "/media/Stick"};
    struct Case {
        const char* what;
        platform::ProcessResult result;
        std::optional<std::size_t> uses;
    };
    auto killed = RecordingProcessRunner::exited("p1\ncx\nn/media/Stick/a\n", 1);
    killed.terminationSignal = 9;
    auto truncated = RecordingProcessRunner::exited("p1\ncx\nn/media/Stick/a\n", 0);
    truncated.outputTruncated = true;
    const Case cases[] = {
        {"nothing open", RecordingProcessRunner::exited("", 1), 0},
        {"nothing open, blanks on stderr", RecordingProcessRunner::exited("", 1, " \n"), 0},
        {"a file open", RecordingProcessRunner::exited("p1\ncx\nn/media/Stick/a\n", 0), 1},
        {"exit 1 with a message", RecordingProcessRunner::exited("", 1, "lsof: status error on /media/Stick"), {}},
        {"another status", RecordingProcessRunner::exited("", 2), {}},
        {"not UTF-8", RecordingProcessRunner::exited("p1\ncx\nn/media/Stick/\xff\n", 0), {}},
        {"timed out", RecordingProcessRunner::timedOut(), {}},
        {"not started", RecordingProcessRunner::notLaunched(), {}},
        {"ended by a signal", killed, {}},
        {"more than the runner keeps", truncated, {}},
    };
    for (const auto& c : cases) {
        runner.setHandler([&](const platform::ProcessRequest&) { return c.result; });
        const auto uses = controller.uses(volume);
        ASSERT_EQ(uses.has_value(), c.uses.has_value()) << c.what;
        if (uses) {
            EXPECT_EQ(uses->size(), *c.uses) << c.what;
        }
    }
}

TEST_F(StorageControllerTest, EjectAllIsAllOrNothingAndConfirmedByTheMountTable) {
    storage.mount(external(1, "/media/A", "A"));
    storage.mount(external(2, "/media/B", "B"));
    storage.mount(external(3, "/media/C", "C"));
    const auto volumes = controller.externalVolumes();
    ASSERT_EQ(volumes.size(), 3u);
    const auto all = [&](std::string_view message) {
        std::vector<UtilityEjectResult> results;
        for (const auto& volume : volumes) results.push_back({volume, false, std::string(message)});
        return results;
    };

    runner.setHandler([](const platform::ProcessRequest& request) {
        if (request.arguments.back() == "/media/B")
            return RecordingProcessRunner::exited("p7\ncshell\nn/media/B/notes.txt\n", 0);
        return RecordingProcessRunner::exited("", 1);
    });
    EXPECT_EQ(controller.ejectAll(volumes), all(UtilityStorageController::inUseMessage));
    const auto inUse = controller.inspectUses(volumes);
    ASSERT_TRUE(inUse);
    EXPECT_EQ(*inUse, (utilities::storage::UtilityVolumeUses{{"/media/B", {{7, "shell", "/media/B/notes.txt"}}}}));

    runner.setHandler([](const platform::ProcessRequest& request) {
        if (request.arguments.back() == "/media/A") return RecordingProcessRunner::exited("", 1);
        return RecordingProcessRunner::timedOut();
    });
    EXPECT_EQ(controller.ejectAll(volumes), all(UtilityStorageController::unverifiedMessage));
    EXPECT_FALSE(controller.inspectUses(volumes));
    EXPECT_TRUE(storage.ejected().empty()) << "nothing is ejected while any volume is in doubt";

    idle();
    storage.refuseEject(::makedev(8, 1), "Device is busy");
    storage.keepMountedOnEject(::makedev(8, 3));
    const std::vector<UtilityEjectResult> expected = {
        {volumes[0], false, "Device is busy"},
        {volumes[1], true, std::nullopt},
        {volumes[2], false, std::string(UtilityStorageController::unconfirmedMessage)},
    };
    EXPECT_EQ(controller.ejectAll(volumes), expected) << "one failure does not stop the others";
    EXPECT_EQ(controller.externalVolumes().size(), 2u);
    EXPECT_TRUE(controller.ejectAll({}).empty());
}

TEST_F(StorageControllerTest, EjectAllVolumesEjectsEveryListedVolumeAfterTheCheck) {
    storage.mount(external(1, "/media/A", "A"));
    auto internal = external(2, "/home", "Home");
    internal.internal = true;
    storage.mount(internal);
    idle();
    const auto results = controller.ejectAllVolumes();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].ejected);
    EXPECT_EQ(runner.count(), 1u) << "the in-use check ran first";
    ASSERT_EQ(storage.ejected().size(), 1u);
    EXPECT_EQ(storage.ejected()[0].mountPoint, "/media/A");
}

TEST(StorageProcessRunner, AChildThatIgnoresTheTimeOutIsKilledAndReaped) {
    TempDir dir;
    platform::SimulatedStorage storage;
    platform::SystemProcessRunner runner;
    UtilityStorageController controller(storage, storage, runner);
    platform::ProcessRequest request;
    request.executable = "/bin/sh";
    request.arguments = {"-c", "trap '' TERM; echo $$ > \"$0\"; exec sleep 60", (dir / "pid").string()};
    EXPECT_FALSE(controller.runProcess(request, std::chrono::seconds(2)));
    const std::string written = dir.read("pid");
    ASSERT_FALSE(written.empty()) << "the shell never ran";
    const pid_t pid = std::stoi(written);
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "killed and reaped, not left behind";
}

TEST(StorageOnALoopMount, LsofFindsTheProcessHoldingAFile) {
    TempDir dir;
    LoopMount loop(dir.path(), 16, "Loop Stick");
    if (!loop.mounted()) GTEST_SKIP() << *loop.skipReason();
    platform::SystemStorageVolumes volumes;
    platform::SimulatedStorage devices;
    platform::SystemProcessRunner runner;
    UtilityStorageController controller(volumes, devices, runner);

    const auto listed = controller.externalVolumes();
    const auto it = std::find_if(listed.begin(), listed.end(),
                                 [&](const UtilityExternalVolume& volume) { return volume.url == loop.mountPoint(); });
    ASSERT_NE(it, listed.end()) << "a loop-mounted image is an external volume";
    EXPECT_EQ(it->name, "Loop Stick");

    const auto idle = controller.uses(*it);
    ASSERT_TRUE(idle) << "lsof answered";
    EXPECT_TRUE(idle->empty());

    const fs::path held = loop.mountPoint() / "held.txt";
    const int fd = ::open(held.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const auto found = controller.uses(*it);
    ::close(fd);
    ASSERT_TRUE(found);
    const auto mine = std::find_if(found->begin(), found->end(), [&](const UtilityVolumeUse& use) {
        return use.processID == ::getpid() && use.path == held.string();
    });
    EXPECT_NE(mine, found->end()) << "this test holds " << held;

    // Another program holding a file open (its descriptor 3) makes the volume in use.
    const fs::path other = loop.mountPoint() / "other.txt";
    { std::ofstream(other) << "x"; }
    ChildProcess holder("/bin/sh", {"-c", "exec 3<\"$0\"; exec sleep 60", other.string()}, {{"PATH", "/usr/bin:/bin"}},
                        dir / "holder.log");
    std::optional<std::vector<UtilityVolumeUse>> byOther;
    ASSERT_TRUE(eventually([&] {
        byOther = controller.uses(*it);
        return byOther && std::any_of(byOther->begin(), byOther->end(), [&](const UtilityVolumeUse& use) {
                   return use.processID == holder.pid() && use.path == other.string();
               });
    })) << "lsof never named the program holding "
        << other;
    const auto use = std::find_if(byOther->begin(), byOther->end(),
                                  [&](const UtilityVolumeUse& found) { return found.processID == holder.pid(); });
    EXPECT_EQ(use->processName, "sleep");
    EXPECT_EQ(controller.inspectUses({*it}).value().at(it->id).size(), byOther->size());
}

}  // namespace
}  // namespace quillmar::testing
