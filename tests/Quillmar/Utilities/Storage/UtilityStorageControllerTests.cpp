// The storage engine: the external volumes, the in-use check and eject-all, on the in-memory
// volumes, and with the processes read from /proc on a loop mount and as an ordinary user.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "Quillmar/Utilities/Storage/UtilityStorageController.h"
#include "platform/storage/SimulatedStorage.h"
#include "platform/storage/SystemStorageVolumes.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopMount.h"
#include "tests/support/RecordingProcessRunner.h"
#include "tests/support/SwitchableUser.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using platform::StorageVolume;
using utilities::storage::UtilityEjectResult;
using utilities::storage::UtilityExternalVolume;
using utilities::storage::UtilityStorageController;
using utilities::storage::UtilityVolumeUse;

// Builds a mount that the controller accepts as external: not internal, and local. The minor
// number is the file system's identity, so two calls with the same one describe one file system
// mounted twice. Name and UUID stay empty unless given, which tests the fallbacks to the path.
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

// One simulation stands in for both the mount table and the devices, and the recording runner
// shows whether any program was started.
class StorageControllerTest : public ::testing::Test {
protected:
    platform::SimulatedStorage storage;
    RecordingProcessRunner runner;
    UtilityStorageController controller{storage, storage, runner};
};

TEST_F(StorageControllerTest, ListsOnlyExternalLocalVolumesByNameAsPeopleCount) {
    storage.mount(external(1, "/media/Disk 10", "Disk 10", "UUID-10"));
    storage.mount(external(2, "/media/disk 2", "disk 2"));
    storage.mount(external(3, "/media/NoLabel"));
    auto internal = external(4, "/home", "Home");
    internal.internal = true;
    storage.mount(internal);
    // Whether this one is internal is not known. Only a volume known to be external is listed, so
    // it is left out, which keeps a doubtful disk away from eject-all.
    auto unknown = external(5, "/run/x", "Unknown");
    unknown.internal.reset();
    storage.mount(unknown);
    auto network = external(6, "/mnt/share", "Share");
    network.local = false;
    storage.mount(network);
    // The same device as the first mount, but showing only part of its file system, so it does not
    // stand for the volume.
    auto bound = external(1, "/srv/bound", "Disk 10", "UUID-10");
    bound.wholeFileSystem = false;
    storage.mount(bound);
    storage.mount(external(1, "/media/again", "Disk 10", "UUID-10"));  // the same file system twice
    // The trailing slash is dropped from both the id and the path in the result.
    storage.mount(external(7, "/media/Disk 2/", "Disk 2"));

    // Nine mounts come down to four. Numbers in names are compared by value and case is ignored,
    // so both forms of "Disk 2" tie and keep their mount order, ahead of "Disk 10". A volume
    // without a label takes the last part of its path as its name.
    const std::vector<UtilityExternalVolume> expected = {
        {"/media/disk 2", "disk 2", "/media/disk 2"},
        {"/media/Disk 2", "Disk 2", "/media/Disk 2"},
        {"UUID-10", "Disk 10", "/media/Disk 10"},
        {"/media/NoLabel", "NoLabel", "/media/NoLabel"},
    };
    EXPECT_EQ(controller.externalVolumes(), expected)
        << "Disk 2 before Disk 10; equal names keep the table's order; no UUID gives the path as id";

    // A mount table that cannot be read gives an empty list, not an error.
    storage.setTableReadable(false);
    EXPECT_TRUE(controller.externalVolumes().empty());
}

TEST(ParseLsof, KeepsTheFilesOnTheVolumeWithTheirProcess) {
    // In this lsof output each line starts with a field letter: p for the process, c for its
    // command, n for a file. A file belongs to the last process line before it. A bad or too large
    // number ends the previous process as well, so the files after it are dropped rather than
    // given to the wrong one. "+14" is read as 14.
    const std::string output =
        "n/media/Backup/before-any-process\n"
        "p12\ncFinder\nf4\nn/media/Backup/a.txt\nf5\nn/media/Backup/./dir/../b.txt\n"
        "n/media/Backup 2/sibling.txt\n"
        "n/media/Backup\n"
        "p13\nf3\nn/media/Backup/nameless\n"
        "pxyz\ncbad\nn/media/Backup/after-bad-pid\n"
        "p+14\ncvim\n\nn/media/Backup/c.txt\nn/media/Backup/c.txt\n"
        "p99999999999\ncbig\nn/media/Backup/overflow\n";
    // Paths are cleaned before they are compared, which turns "./dir/../b.txt" into "b.txt". The
    // mount point itself counts as a use, and a file reported twice is kept twice.
    const std::vector<UtilityVolumeUse> expected = {
        {12, "Finder", "/media/Backup/a.txt"}, {12, "Finder", "/media/Backup/b.txt"},
        {12, "Finder", "/media/Backup"},       {13, "", "/media/Backup/nameless"},
        {14, "vim", "/media/Backup/c.txt"},    {14, "vim", "/media/Backup/c.txt"},
    };
    EXPECT_EQ(UtilityStorageController::parseLsof(output, "/media/Backup/"), expected)
        << "a sibling folder is not the volume; a process without a command line keeps no earlier name";
}

TEST_F(StorageControllerTest, UsesAreWhatTheProcessesHoldOnTheVolumesOwnFileSystem) {
    storage.mount(external(1, "/media/-rf", "-rf"));
    // Written by hand with an id that matches no mount and with a trailing slash: the mount is
    // found by its path, and the slash makes no difference.
    const UtilityExternalVolume volume{"id", "-rf", "/media/-rf/"};
    const std::vector<platform::VolumeUse> held = {{7, "vim", "/media/-rf/notes.txt"}, {9, "sh", "/media/-rf"}};
    storage.setUses(::makedev(8, 1), held);
    EXPECT_EQ(controller.uses(volume),
              (std::vector<UtilityVolumeUse>{{7, "vim", "/media/-rf/notes.txt"}, {9, "sh", "/media/-rf"}}));
    EXPECT_EQ(runner.count(), 0u) << "no tool is run for it";

    // From here on "unknown" and "nothing open" are kept apart. No value means the check could not
    // be made; an empty list means that it was made and found nothing. Eject-all relies on the
    // difference.
    storage.setUses(::makedev(8, 1), std::nullopt);
    EXPECT_FALSE(controller.uses(volume)) << "the processes could not be listed";
    storage.setUses(::makedev(8, 1), held);
    storage.setTableReadable(false);
    EXPECT_FALSE(controller.uses(volume)) << "the mount table could not be read";
    storage.setTableReadable(true);
    EXPECT_EQ(controller.uses({"gone", "Gone", "/media/Gone"}), std::vector<UtilityVolumeUse>{})
        << "nothing is open on a volume that is no longer mounted";
}

TEST_F(StorageControllerTest, EjectAllIsAllOrNothingAndConfirmedByTheMountTable) {
    storage.mount(external(1, "/media/A", "A"));
    storage.mount(external(2, "/media/B", "B"));
    storage.mount(external(3, "/media/C", "C"));
    const auto volumes = controller.externalVolumes();
    ASSERT_EQ(volumes.size(), 3u);
    // The result expected when the whole request is refused: each volume not ejected, all with the
    // same message.
    const auto all = [&](std::string_view message) {
        std::vector<UtilityEjectResult> results;
        for (const auto& volume : volumes) results.push_back({volume, false, std::string(message)});
        return results;
    };

    // Only B is in use, yet A and C are refused with it.
    storage.setUses(::makedev(8, 2), std::vector<platform::VolumeUse>{{7, "shell", "/media/B/notes.txt"}});
    EXPECT_EQ(controller.ejectAll(volumes), all(UtilityStorageController::inUseMessage));
    const auto inUse = controller.inspectUses(volumes);
    ASSERT_TRUE(inUse);
    // Volumes with nothing open are left out of the map. The key is the volume's id, which here is
    // its path because it has no UUID.
    EXPECT_EQ(*inUse, (utilities::storage::UtilityVolumeUses{{"/media/B", {{7, "shell", "/media/B/notes.txt"}}}}));

    // When one volume cannot be checked the answer is again a refusal for all, and `inspectUses`
    // gives no map at all rather than a partial one.
    storage.setUses(::makedev(8, 2), std::nullopt);
    EXPECT_EQ(controller.ejectAll(volumes), all(UtilityStorageController::unverifiedMessage));
    EXPECT_FALSE(controller.inspectUses(volumes));
    EXPECT_TRUE(storage.ejected().empty()) << "nothing is ejected while any volume is in doubt";

    storage.setUses(::makedev(8, 2), std::vector<platform::VolumeUse>{});
    // With all three idle the ejects go ahead one by one. A is refused by the system and keeps its
    // message, B goes, and C reports success but stays in the mount table, so it is not counted as
    // ejected.
    storage.refuseEject(::makedev(8, 1), "Device is busy");
    storage.keepMountedOnEject(::makedev(8, 3));
    const std::vector<UtilityEjectResult> expected = {
        {volumes[0], false, "Device is busy"},
        {volumes[1], true, std::nullopt},
        {volumes[2], false, std::string(UtilityStorageController::unconfirmedMessage)},
    };
    EXPECT_EQ(controller.ejectAll(volumes), expected) << "one failure does not stop the others";
    // A and C are still mounted.
    EXPECT_EQ(controller.externalVolumes().size(), 2u);
    EXPECT_TRUE(controller.ejectAll({}).empty());
}

TEST_F(StorageControllerTest, EjectAllVolumesEjectsEveryListedVolumeAfterTheCheck) {
    storage.mount(external(1, "/media/A", "A"));
    auto internal = external(2, "/home", "Home");
    internal.internal = true;
    storage.mount(internal);
    // The system's own volume is busy, as it always is: that never holds eject-all back.
    storage.setUses(::makedev(8, 2), std::vector<platform::VolumeUse>{{1, "init", "/home"}});
    storage.setUses(::makedev(8, 1), std::vector<platform::VolumeUse>{{5, "vim", "/media/A/a"}});
    // The file held on the stick is enough to stop the eject. `at` would throw if the result list
    // were empty, so this also checks that the stick was listed.
    EXPECT_FALSE(controller.ejectAllVolumes().at(0).ejected) << "the in-use check runs first";
    storage.setUses(::makedev(8, 1), std::vector<platform::VolumeUse>{});
    const auto results = controller.ejectAllVolumes();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].ejected);
    // One eject in total: the internal volume was never tried, and neither was the stick during
    // the refused attempt.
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
    // The path after the script becomes `$0`. An ignored signal stays ignored across exec, so the
    // sleep shrugs off TERM as the shell would, and only KILL can end it. Exec also keeps the
    // process id, so the number written is that of the sleep.
    request.arguments = {"-c", "trap '' TERM; echo $$ > \"$0\"; exec sleep 60", (dir / "pid").string()};
    EXPECT_FALSE(controller.runProcess(request, std::chrono::seconds(2)));
    const std::string written = dir.read("pid");
    // An empty file would mean that no child ever started, and the check below would then prove
    // nothing.
    ASSERT_FALSE(written.empty()) << "the shell never ran";
    const pid_t pid = std::stoi(written);
    // Signal 0 sends nothing and only asks whether the process exists. A killed child that nobody
    // waited for would still be found, so "no such process" shows that it was reaped too.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "killed and reaped, not left behind";
}

TEST(StorageOnALoopMount, TheCheckFindsTheProcessHoldingAFile) {
    TempDir dir;
    LoopMount loop(dir.path(), 16, "Loop Stick");
    if (!loop.mounted()) GTEST_SKIP() << *loop.skipReason();
    platform::SystemStorageVolumes volumes;
    platform::SimulatedStorage devices;
    platform::SystemProcessRunner runner;
    UtilityStorageController controller(volumes, devices, runner);

    const auto listed = controller.externalVolumes();
    // Matched by path, since the machine running the test may list other external volumes as well.
    const auto it = std::find_if(listed.begin(), listed.end(),
                                 [&](const UtilityExternalVolume& volume) { return volume.url == loop.mountPoint(); });
    ASSERT_NE(it, listed.end()) << "a loop-mounted image is an external volume";
    EXPECT_EQ(it->name, "Loop Stick");

    const auto idle = controller.uses(*it);
    ASSERT_TRUE(idle) << "the processes were read";
    EXPECT_TRUE(idle->empty());

    const fs::path held = loop.mountPoint() / "held.txt";
    const int fd = ::open(held.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The check runs while the descriptor is open, and its result is looked at only after the
    // close, so a failed assertion cannot leave the file open and keep the volume busy.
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
    // The shell opens the file as descriptor 3 and then replaces itself with sleep, which keeps
    // both the descriptor and the process id. The id of the child started here is therefore the
    // one the check should name.
    ChildProcess holder("/bin/sh", {"-c", "exec 3<\"$0\"; exec sleep 60", other.string()}, {{"PATH", "/usr/bin:/bin"}},
                        dir / "holder.log");
    std::optional<std::vector<UtilityVolumeUse>> byOther;
    // The child needs a moment to start and open the file, so the check is repeated until it shows
    // up. A check that gives no value counts as not yet.
    ASSERT_TRUE(eventually([&] {
        byOther = controller.uses(*it);
        return byOther && std::any_of(byOther->begin(), byOther->end(), [&](const UtilityVolumeUse& use) {
                   return use.processID == holder.pid() && use.path == other.string();
               });
    })) << "the check never named the program holding "
        << other;
    // The wait above has already shown that the process is in this list, so the iterator can be
    // read without another check.
    const auto use = std::find_if(byOther->begin(), byOther->end(),
                                  [&](const UtilityVolumeUse& found) { return found.processID == holder.pid(); });
    EXPECT_EQ(use->processName, "sleep");
    EXPECT_EQ(controller.inspectUses({*it}).value().at(it->id).size(), byOther->size());
}

// A tmpfs mounted for the test, taken away again when the test ends.
struct TestMount {
    // A failed mount is recorded rather than reported, so each test decides whether to skip or
    // fail. Mode 1777 lets any user create files on it, which the switched user below depends on.
    explicit TestMount(const fs::path& at) : path(at) {
        fs::create_directories(at);
        mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m,mode=1777") == 0;
    }
    ~TestMount() {
        // Unmounts only what was really mounted. The detached form takes the mount out of the tree
        // at once, even if something still holds it open.
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    fs::path path;
    bool mounted = false;
};

// An ordinary user checks a volume of their own while another mount sits in a folder only root
// may enter (another user's /run/user, a container's overlay): what that user cannot see says
// nothing about their volume, which is idle until they open a file on it.
TEST(StorageAsAnOrdinaryUser, AVolumeIsCheckedWhileAnotherMountIsClosedToThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount and switch to another user";
    const auto nobody = SwitchableUser::nobody();
    if (!nobody) GTEST_SKIP() << "no account to switch to";
    // Declared before the mounts, so it is destroyed after them: the folder is removed once
    // nothing is mounted inside it.
    TempDir dir;
    // The kernel lists mounts by their real path, so symbolic links in the temporary folder's path
    // are resolved first; otherwise the volume could not be found by comparing paths.
    const fs::path root = fs::canonical(dir.path());
    // The other user has to pass through this folder to reach the stick, so entering and reading
    // are opened to everyone.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    TestMount stick(root / "Stick");
    if (!stick.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    fs::create_directory(root / "closed");
    // Only root can enter this folder, so the mount made inside it is listed in the mount table
    // but cannot be reached by the other user.
    fs::permissions(root / "closed", fs::perms::owner_all);
    TestMount hidden(root / "closed" / "inside");
    ASSERT_TRUE(hidden.mounted);

    // The check runs as the other user in a child; its exit status says how far it got.
    enum Step { switched = 1, idleUnverified, notIdle, openFailed, heldUnverified, heldNotFound };
    // Each way out of the child is `_exit`, which runs no destructors. That matters because the
    // child has copies of the two mounts and the folder, and would otherwise unmount and delete
    // them under the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order counts: groups first, then the group id, and the user id last. Once the user
        // id is given up, the process has no right left to change the others.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->gid) != 0 || ::setuid(nobody->uid) != 0) ::_exit(switched);
        platform::SystemStorageVolumes volumes;
        platform::SimulatedStorage devices;
        platform::SystemProcessRunner runner;
        UtilityStorageController controller(volumes, devices, runner);
        const UtilityExternalVolume volume{"id", "Stick", stick.path.string()};
        const auto idle = controller.uses(volume);
        // No value here would mean that the closed mount had spoiled the check of an unrelated
        // volume.
        if (!idle) ::_exit(idleUnverified);
        if (!idle->empty()) ::_exit(notIdle);
        const fs::path held = stick.path / "held.txt";
        // The descriptor stays open until the child exits, so the second check is made with the
        // file held.
        const int fd = ::open(held.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) ::_exit(openFailed);
        const auto found = controller.uses(volume);
        if (!found) ::_exit(heldUnverified);
        const bool mine = std::any_of(found->begin(), found->end(), [&](const UtilityVolumeUse& use) {
            return use.processID == ::getpid() && use.path == held.string();
        });
        ::_exit(mine ? 0 : heldNotFound);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status means something only if the child ended by itself. If a signal killed it,
    // the test stops here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: could not switch users; 2: the idle volume could not be checked; 3: it "
                                         "was not idle; 4: no file could be opened on it; 5: it could not be checked "
                                         "with the file open; 6: the open file was not found";
}

}  // namespace
}  // namespace quillmar::testing
