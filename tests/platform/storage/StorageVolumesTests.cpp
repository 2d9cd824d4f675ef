// The volumes as the kernel lists them: the mount table, the block devices behind it and the
// uncached scratch file, on fixtures of /proc and /sys and, where the machine allows it, on a
// loop-mounted image.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <tuple>

#include "platform/core/MountInfo.h"
#include "platform/storage/SimulatedStorage.h"
#include "platform/storage/SystemStorageVolumes.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopMount.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using platform::ScratchFileOpening;
using platform::StorageVolume;
using platform::SystemStorageVolumes;

// The three rows cover a plain entry, an escaped mount point and a malformed device number. The
// first row has one optional field before the lone "-" and the second has two, so the fields after
// it cannot be found by counting columns.
TEST(MountTable, CarriesEachFileSystemsDeviceNumber) {
    const auto entries = platform::parseMountInfo(
        "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "40 22 8:17 / /media/me/My\\040Disk rw,nosuid master:3 shared:7 - vfat /dev/sdb1 rw,uid=1000\n"
        "43 22 x:1 / /bad rw - ext4 /dev/x rw\n");
    // The malformed third row still yields an entry. The count is asserted because the indexed
    // reads below would run past the end of a shorter list.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].major, 254u);
    EXPECT_EQ(entries[0].minor, 0u);
    EXPECT_EQ(entries[1].major, 8u);
    EXPECT_EQ(entries[1].minor, 17u);
    // The table writes a space as a backslash and the octal code 040, which is 32, the space
    // character; the parser has to undo that.
    EXPECT_EQ(entries[1].mountPoint, "/media/me/My Disk");
    EXPECT_EQ(entries[2].major, 0u) << "an unreadable number is no device";
}

// A host root with a mount table, the block devices in sysfs and udev's records.
class StorageFixture : public ::testing::Test {
protected:
    // The device number ties the fixture together: 8:17 names a row in the mount table, a link in
    // sys/dev/block and the udev record b8:17. A new volume needs the same number in each place it
    // is to be found.
    void SetUp() override {
        // Device 8:17 is mounted twice, once whole with root "/" and once with root "/photos".
        // Numbers 0:51 and 0:27 get no block device below, which is what leaves their volumes
        // without an answer on being internal.
        dir.write("proc/self/mountinfo",
                  "22 1 254:0 / / rw - ext4 /dev/vda rw\n"
                  "40 22 8:17 / /media/me/Stick rw - vfat /dev/sdb1 rw\n"
                  "41 22 179:1 / /media/me/Card rw - exfat /dev/mmcblk0p1 rw\n"
                  "42 22 7:3 / /media/me/Image ro - ext4 /dev/loop3 ro\n"
                  "43 22 0:51 / /mnt/share rw - nfs4 server:/export rw\n"
                  "44 22 0:27 / /run/user/1000 rw - tmpfs tmpfs rw\n"
                  "45 22 8:17 /photos /srv/photos rw - vfat /dev/sdb1 rw\n"
                  "46 22 7:4 / /snap/core22/1380 ro,nodev,relatime - squashfs /dev/loop4 ro\n"
                  "47 22 7:5 / /var/lib/images/base ro - erofs /dev/loop5 ro\n"
                  "48 22 7:6 / /mnt/scratch rw - ext4 /dev/loop6 rw\n");
        // The system disk behind virtio; the stick behind a USB 3 port; the card in a
        // reader whose medium is removable; a disk image.
        device("254:0", "devices/pci0000:00/0000:00:04.0/virtio2/block/vda", false);
        device("8:17", "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host4/target4:0:0/4:0:0:0/block/sdb/sdb1",
               true);
        // Both the stick's port 2-1 and the root hub usb2 above it carry a busnum and a speed.
        // Walking up from sdb1 meets 2-1 first, so 5000 is the right answer and 10000 shows that
        // the walk went too far.
        dir.write("sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/busnum", "2\n");
        dir.write("sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/speed", "5000\n");
        dir.write("sys/devices/pci0000:00/0000:00:14.0/usb2/busnum", "2\n");
        dir.write("sys/devices/pci0000:00/0000:00:14.0/usb2/speed", "10000\n");
        // The sensor sits below the disk sdb, not the mounted partition sdb1. hwmon gives
        // thousandths of a degree, so 31000 must come out as 31.0.
        dir.write(
            "sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host4/target4:0:0/4:0:0:0/block/sdb/device/"
            "hwmon/hwmon3/temp1_input",
            "31000\n");
        // This path has no USB device in it. The card's disk is the one in the fixture with the
        // removable flag set to 1, and it is expected to be external.
        device("179:1", "devices/platform/mmc0/mmc_host/mmc0/mmc0:0001/block/mmcblk0/mmcblk0p1", true, "1");
        device("7:3", "devices/virtual/block/loop3", false);
        // A snap package's image and another the system attached read-only; an image someone
        // attached to write to.
        device("7:4", "devices/virtual/block/loop4", false);
        // Of the loop devices, loop4 alone gets this file. loop5 has none and is still expected to
        // be internal, while loop3, also mounted read-only, is expected not to be.
        dir.write("sys/devices/virtual/block/loop4/ro", "1\n");
        device("7:5", "devices/virtual/block/loop5", false);
        device("7:6", "devices/virtual/block/loop6", false);
        // The two labels differ on purpose: the plain one has an underscore where the encoded one
        // has \x20. The expected name "My Stick" can come from the encoded label alone.
        dir.write("run/udev/data/b8:17",
                  "S:disk/by-uuid/4A3B-1C2D\nE:ID_FS_UUID=4A3B-1C2D\n"
                  "E:ID_FS_LABEL=My_Stick\nE:ID_FS_LABEL_ENC=My\\x20Stick\n");
    }

    // A block device's folder, its /sys/dev/block link and the disk's removable flag.
    void device(const std::string& number, const std::string& folder, bool partition,
                const std::string& removable = "0") {
        const fs::path path = dir.path() / "sys" / folder;
        fs::create_directories(path);
        // The removable flag belongs to the whole disk. For a partition that is the parent folder:
        // block/sdb/sdb1 puts the flag in block/sdb, while block/vda keeps its own.
        const fs::path disk = partition ? path.parent_path() : path;
        if (partition) dir.write("sys/" + folder + "/partition", "1\n");
        std::ofstream(disk / "removable") << removable << "\n";
        fs::create_directories(dir.path() / "sys/dev/block");
        // The target is relative to the link's own folder, as in the real sysfs: from
        // sys/dev/block, "../.." leads to sys, and the device's folder follows. Creating a link
        // that exists throws, so each number can be registered once, however many rows mount it.
        fs::create_symlink(fs::path("../..") / folder, dir.path() / "sys/dev/block" / number);
    }

    // Volumes are reported below the fixture's root, so the leading slash has to go before
    // joining; an absolute right-hand path would replace the root. The result refers into the
    // given vector, which must outlive it.
    const StorageVolume& find(const std::vector<StorageVolume>& volumes, const std::string& mountPoint) {
        const auto it = std::find_if(volumes.begin(), volumes.end(), [&](const StorageVolume& volume) {
            return volume.mountPoint == dir.path() / fs::path(mountPoint).relative_path();
        });
        // Throwing fails the running test with the missing path in the message, where
        // dereferencing the end iterator would be undefined.
        if (it == volumes.end()) throw std::runtime_error("no volume at " + mountPoint);
        return *it;
    }

    // GoogleTest builds a new fixture object for each test, so a test may delete or change files
    // here without disturbing the next.
    TempDir dir;
};

TEST_F(StorageFixture, VolumesCarryTheirDeviceLabelAndWhetherTheyBelongToTheMachine) {
    SystemStorageVolumes system(dir.path());
    const auto volumes = system.mountedVolumes();
    ASSERT_TRUE(volumes);
    ASSERT_EQ(volumes->size(), 10u) << "every mount, in the table's order";

    // An empty internal means that nothing is known, which is different from false. The network
    // share and the tmpfs both have it empty, and local tells them apart.
    struct Case {
        std::string mountPoint;
        std::optional<bool> internal;
        std::optional<bool> local;
        std::optional<std::string> name;
        std::optional<std::string> uuid;
    };
    // Nine of the ten mounts are listed; the bind mount at /srv/photos is checked on its own
    // below. The stick alone has a udev record, so the other rows expect neither name nor uuid.
    const Case cases[] = {
        {"/", true, true, std::nullopt, std::nullopt},
        {"/media/me/Stick", false, true, "My Stick", "4A3B-1C2D"},
        {"/media/me/Card", false, true, std::nullopt, std::nullopt},
        {"/media/me/Image", false, true, std::nullopt, std::nullopt},
        {"/mnt/share", std::nullopt, false, std::nullopt, std::nullopt},
        {"/run/user/1000", std::nullopt, true, std::nullopt, std::nullopt},
        // Read-only images the system mounted for itself are part of it: eject-all neither lists
        // nor waits for them. The desktop's image mounts for the user (above) are not.
        {"/snap/core22/1380", true, true, std::nullopt, std::nullopt},
        {"/var/lib/images/base", true, true, std::nullopt, std::nullopt},
        {"/mnt/scratch", false, true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto& volume = find(*volumes, c.mountPoint);
        EXPECT_EQ(volume.internal, c.internal) << c.mountPoint;
        EXPECT_EQ(volume.local, c.local) << c.mountPoint;
        EXPECT_EQ(volume.name, c.name) << c.mountPoint;
        EXPECT_EQ(volume.uuid, c.uuid) << c.mountPoint;
    }
    const auto& stick = find(*volumes, "/media/me/Stick");
    EXPECT_EQ(stick.device, ::makedev(8, 17));
    EXPECT_EQ(stick.source, "/dev/sdb1");
    EXPECT_EQ(stick.fileSystemType, "vfat");
    EXPECT_TRUE(stick.wholeFileSystem);
    // This row shares device 8:17 with the stick, so the device number cannot tell them apart. The
    // root column can: "/photos" here against "/" there.
    EXPECT_FALSE(find(*volumes, "/srv/photos").wholeFileSystem) << "a bind mount of one folder";
    EXPECT_TRUE(find(*volumes, "/media/me/Image").readOnly);
}

// The block devices and udev records stay in place. An unreadable table must give an empty
// optional, not an empty list, which would read as a machine with nothing mounted.
TEST_F(StorageFixture, NoMountTableGivesNoList) {
    fs::remove(dir.path() / "proc/self/mountinfo");
    EXPECT_FALSE(SystemStorageVolumes(dir.path()).mountedVolumes());
}

TEST_F(StorageFixture, TheLinkIsTheNearestUsbDevicesSpeedAndTheDrivesSensorItsTemperature) {
    SystemStorageVolumes system(dir.path());
    // The list is held in a local variable because find returns references into it, and these are
    // handed to link below.
    const auto volumes = *system.mountedVolumes();
    const auto stick = system.link(find(volumes, "/media/me/Stick"));
    EXPECT_EQ(stick.usbLinkMbps, 5000.0) << "the device's own link, not its hub's";
    EXPECT_EQ(stick.protocol, "USB");
    EXPECT_EQ(stick.temperatureCelsius, 31.0);

    // The system disk has neither a USB device above it nor a sensor below it, so both values stay
    // empty instead of becoming zero.
    const auto system_disk = system.link(find(volumes, "/"));
    EXPECT_FALSE(system_disk.usbLinkMbps);
    EXPECT_FALSE(system_disk.temperatureCelsius);
    EXPECT_EQ(system.link(find(volumes, "/media/me/Image")).protocol, "Disk Image");
    // Device 0:27 has no entry in sys/dev/block, so the result equals a default-constructed
    // DiskLink.
    EXPECT_EQ(system.link(find(volumes, "/run/user/1000")), platform::DiskLink{}) << "no block device";
}

// The processes' uses of a volume from a copy of /proc whose links lead to a real folder: what
// a process holds open, its working folder and the files it maps from the volume's device.
// A process whose descriptors cannot be read (another user's) is passed over, not a failure.
TEST(VolumeUses, AreReadFromEachProcessesDescriptorsFoldersAndMaps) {
    TempDir dir;
    // Resolving links in the temporary path first gives the mount point, the link targets and the
    // expected paths one spelling, so they can be compared as they are.
    const fs::path volumeFolder = fs::canonical(dir.path()) / "volume";
    fs::create_directories(volumeFolder / "lib");
    dir.write("volume/a.txt", "a");
    struct stat info {};
    ASSERT_EQ(::stat(volumeFolder.c_str(), &info), 0);
    // The links that must not count lead to /dev. If that shares a device number with the test
    // folder, they would look like uses of the volume, so the test is skipped.
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    const auto elsewhere = info.st_dev;
    ASSERT_EQ(::stat(volumeFolder.c_str(), &info), 0);
    if (info.st_dev == elsewhere) GTEST_SKIP() << "/dev is on the test folder's file system";
    const StorageVolume volume{.mountPoint = volumeFolder, .device = info.st_dev};

    const fs::path proc = dir.path() / "root/proc";
    // Each process gets a root link, since a root folder on the volume could count as a use as
    // well. The name is written with a newline, as the kernel does, and is expected back without
    // it.
    const auto process = [&](const std::string& pid, const std::string& command) {
        fs::create_directories(proc / pid);
        std::ofstream(proc / pid / "comm") << command << "\n";
        fs::create_symlink("/dev", proc / pid / "root");  // off the volume
        return proc / pid;
    };
    // Process 41 has four candidates: descriptor 3 and the mapped library are on the volume,
    // descriptor 4 and the working folder are not. Two uses must remain.
    auto editor = process("41", "vim");
    fs::create_directories(editor / "fd");
    fs::create_symlink(volumeFolder / "a.txt", editor / "fd/3");
    fs::create_symlink("/dev/null", editor / "fd/4");
    fs::create_symlink("/dev", editor / "cwd");
    char maps[256];
    // The kernel prints the device in hexadecimal here, so 8:17 would read 08:11. The file tool.so
    // is never created, so this use has to come from the line's text. The stack line has device
    // 00:00 and no file.
    std::snprintf(maps, sizeof maps,
                  "55d0c0a00000-55d0c0a21000 r-xp 00000000 %02x:%02x 1311 %s\n"
                  "7ffd0d6f1000-7ffd0d712000 rw-p 00000000 00:00 0 [stack]\n",
                  ::major(info.st_dev), ::minor(info.st_dev), (volumeFolder / "lib/tool.so").c_str());
    std::ofstream(editor / "maps") << maps;
    auto shell = process("77", "sh");
    fs::create_directories(shell / "fd");
    fs::create_symlink(volumeFolder, shell / "cwd");
    auto closed = process("90", "other");  // another user's: no descriptors to read
    fs::create_symlink(volumeFolder, closed / "cwd");
    // This process has a name and a root off the volume but no descriptors, working folder or
    // maps, so it must not appear in the result.
    process("120", "idle");
    fs::create_directories(proc / "self");  // not a process number

    SystemStorageVolumes volumes(dir.path() / "root");
    auto uses = volumes.uses(volume);
    ASSERT_TRUE(uses);
    // The order in which a folder lists its entries is not defined, so the uses are sorted by
    // process and then path before the comparison.
    std::sort(uses->begin(), uses->end(), [](const auto& a, const auto& b) {
        return std::tie(a.processID, a.path) < std::tie(b.processID, b.path);
    });
    const std::vector<platform::VolumeUse> expected = {
        {41, "vim", volumeFolder / "a.txt"},
        {41, "vim", volumeFolder / "lib/tool.so"},
        {77, "sh", volumeFolder},
        {90, "other", volumeFolder},
    };
    EXPECT_EQ(*uses, expected);

    EXPECT_FALSE(SystemStorageVolumes(dir.path() / "nowhere").uses(volume)) << "no process list at all";
}

TEST(ScratchFile, HasNoNameLeftAndRefusesALinkedFolderOrAnExistingName) {
    TempDir dir;
    fs::create_directories(dir / "volume");
    SystemStorageVolumes system;
    StorageVolume volume{.mountPoint = dir / "volume"};

    auto opening = system.openScratchFile(volume, ".scratch");
    // This check has to come before the assertion below, or a file system without uncached access
    // would fail the test instead of skipping it.
    if (opening.failure == ScratchFileOpening::Failure::uncached)
        GTEST_SKIP() << "the test folder's file system refuses uncached access";
    ASSERT_EQ(opening.failure, ScratchFileOpening::Failure::none) << std::strerror(opening.errorNumber);
    // An unlinked file lives on while its descriptor is open. The folder is already empty here,
    // yet the writes and reads below still work.
    EXPECT_TRUE(fs::is_empty(dir / "volume")) << "unlinked at once";
    // Uncached access generally needs the buffer's address, the length and the file offset aligned
    // to the device's block. 1 << 20 bytes is 256 times 4096, so all three hold.
    auto* block = static_cast<std::byte*>(std::aligned_alloc(4096, 1 << 20));
    std::memset(block, 7, 1 << 20);
    EXPECT_EQ(opening.file->write(block, 1 << 20), 1 << 20);
    EXPECT_TRUE(opening.file->flush());
    // The write leaves the offset at 1 MiB, the end of the file; without going back, the read
    // would return nothing.
    EXPECT_TRUE(opening.file->rewind());
    // Clearing the buffer makes sure that the sevens checked below came from the file and were not
    // left over from the write.
    std::memset(block, 0, 1 << 20);
    EXPECT_EQ(opening.file->read(block, 1 << 20), 1 << 20);
    EXPECT_EQ(block[12345], std::byte{7});
    std::free(block);

    fs::create_directory_symlink(dir / "volume", dir / "link");
    EXPECT_EQ(system.openScratchFile({.mountPoint = dir / "link"}, ".scratch").failure,
              ScratchFileOpening::Failure::folder);
    dir.write("volume/.taken", "");
    EXPECT_EQ(system.openScratchFile(volume, ".taken").failure, ScratchFileOpening::Failure::create);
    // The link's target does not exist, so an open that followed it would create "elsewhere" on
    // the far side. The last check shows that it did not.
    fs::create_symlink(dir / "elsewhere", dir / "volume/.dangling");
    EXPECT_EQ(system.openScratchFile(volume, ".dangling").failure, ScratchFileOpening::Failure::create);
    EXPECT_FALSE(fs::exists(dir / "elsewhere")) << "a link at the name is never followed";
}

// tmpfs refused O_DIRECT until Linux 6.6; later kernels accept it (its pages are the file).
TEST(ScratchFile, SaysSoWhereTheFileSystemRefusesUncachedAccess) {
    TempDir dir;
    fs::create_directories(dir / "memory");
    if (::mount("tmpfs", (dir / "memory").c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    auto opening = SystemStorageVolumes().openScratchFile({.mountPoint = dir / "memory"}, ".scratch");
    const bool refused = opening.failure == ScratchFileOpening::Failure::uncached;
    // The order matters: the file is closed first, and the folder is inspected while the tmpfs is
    // still mounted. After the unmount the check would see the plain folder beneath, which is
    // empty in any case.
    opening.file.reset();
    EXPECT_TRUE(fs::is_empty(dir / "memory")) << "unlinked before O_DIRECT was asked for";
    ::umount2((dir / "memory").c_str(), MNT_DETACH);
    if (!refused) GTEST_SKIP() << "this kernel accepts O_DIRECT on tmpfs";
    EXPECT_EQ(opening.errorNumber, EINVAL);
}

TEST(LoopMountedVolume, IsListedAsNotPartOfTheMachine) {
    TempDir dir;
    LoopMount loop(dir.path(), 16);
    if (!loop.mounted()) GTEST_SKIP() << *loop.skipReason();
    SystemStorageVolumes system;
    const auto volumes = system.mountedVolumes();
    ASSERT_TRUE(volumes);
    const auto it = std::find_if(volumes->begin(), volumes->end(),
                                 [&](const StorageVolume& volume) { return volume.mountPoint == loop.mountPoint(); });
    ASSERT_NE(it, volumes->end());
    EXPECT_EQ(it->device, loop.deviceNumber());
    EXPECT_EQ(it->source, loop.device());
    EXPECT_EQ(it->fileSystemType, "ext4");
    EXPECT_EQ(it->internal, false);
    EXPECT_EQ(it->local, true);

    const auto capacity = system.capacity(*it);
    ASSERT_TRUE(std::holds_alternative<platform::VolumeCapacity>(capacity));
    const auto& free = std::get<platform::VolumeCapacity>(capacity);
    // A missing value becomes 0 and fails here, which is needed because 0 would pass the upper
    // bound on the next line. The bounds come from the 16 MiB image, 16777216 bytes, part of which
    // the file system keeps for itself.
    EXPECT_GT(free.availableBytes.value_or(0), 0u);
    EXPECT_LT(free.availableBytes.value_or(0), std::uint64_t{16} << 20);
    EXPECT_GT(free.totalBytes.value_or(0), free.availableBytes.value_or(0));
    EXPECT_LE(free.totalBytes.value_or(0), std::uint64_t{16} << 20);
    EXPECT_EQ(free.readOnly, false);
    auto opening = system.openScratchFile(*it, ".scratch");
    EXPECT_EQ(opening.failure, ScratchFileOpening::Failure::none) << "ext4 takes uncached access";
}

// The kernel's own table tells of a mount and an unmount; a fixture's plain file cannot, and the
// caller is told so (it then compares the table now and then).
TEST(MountWatch, TheKernelsTableTellsOfAMountAndAnUnmount) {
    TempDir fixture;
    fs::create_directories(fixture / "proc/self");
    std::ofstream(fixture / "proc/self/mountinfo") << "";
    EXPECT_EQ(SystemStorageVolumes(fixture.path()).watchMounts([] {}), nullptr);

    TempDir dir;
    fs::create_directories(dir / "memory");
    // The count is atomic because the callback runs on the watch's own thread. It is declared
    // before the watch, so an early return destroys the watch first and the callback never
    // outlives the count.
    std::atomic<int> told = 0;
    auto watch = SystemStorageVolumes().watchMounts([&told] { ++told; });
    ASSERT_NE(watch, nullptr);
    if (::mount("tmpfs", (dir / "memory").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    EXPECT_TRUE(eventually([&] { return told > 0; }));
    // The table covers the whole machine, so other mounts may be counted too. The test therefore
    // waits for a rise above this value and does not expect an exact number.
    const int afterMount = told;
    ::umount2((dir / "memory").c_str(), MNT_DETACH);
    EXPECT_TRUE(eventually([&] { return told > afterMount; }));
    watch.reset();  // the thread ends with it
}

// The simulation calls back before each change returns, so a plain int will do. The count goes to
// 2 with two mounts, stays there for the refused eject, then reaches 3 with the eject of /media/a
// and 4 with the unmount of device 2.
TEST(MountWatch, TheSimulationTellsOfEachChangeUntilTheWatchIsDropped) {
    platform::SimulatedStorage storage;
    int told = 0;
    auto watch = storage.watchMounts([&told] { ++told; });
    ASSERT_NE(watch, nullptr);
    storage.mount({.mountPoint = "/media/a", .device = 1});
    storage.mount({.mountPoint = "/media/b", .device = 2});
    EXPECT_EQ(told, 2);
    storage.refuseEject(2, "busy");
    // The result of eject is the refusal: a value means that the volume stayed, and an empty one
    // that it went.
    EXPECT_TRUE(storage.eject({.mountPoint = "/media/b", .device = 2}));
    EXPECT_EQ(told, 2) << "a refused eject changes nothing";
    EXPECT_FALSE(storage.eject({.mountPoint = "/media/a", .device = 1}));
    storage.unmount(2);
    EXPECT_EQ(told, 4);
    watch.reset();
    storage.mount({.mountPoint = "/media/c", .device = 3});
    EXPECT_EQ(told, 4);
}

}  // namespace
}  // namespace quillmar::testing
