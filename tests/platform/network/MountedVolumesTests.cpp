/*
 * Reads one hand-written mount table twice: straight through the parser, and from a file in a
 * temporary host root through the volume list. The parser keeps five of the six lines, as the last
 * lacks the separator and the fields after it. The volume list also drops the share under a hidden
 * folder, so four remain and the NFS mount moves from index 4 to 3.
 */
#include <gtest/gtest.h>

#include "platform/core/HostRoot.h"
#include "platform/core/MountInfo.h"
#include "platform/network/MountedVolumes.h"
#include "tests/support/TempDir.h"

namespace quillmar {
namespace {

using platform::network::MountedVolume;

// A mount table as the kernel writes it: a disk, a share whose options name the account, a
// share with a blank in its mount point, a hidden share, NFS, and a line cut short.
constexpr const char* kTable =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
    "97 22 0:52 / /mnt/nas rw,relatime shared:60 - cifs //nas.local/Media rw,vers=3.1.1,cache=strict,"
    "username=bob,domain=CORP,uid=1000,forceuid,addr=192.168.1.10,port=4450,file_mode=0755\n"
    "98 22 0:53 / /media/Team\\040Share rw,relatime - smb3 //files/Team\\040Share rw,username=alice\n"
    "99 22 0:54 / /home/bob/.cache/share rw - cifs //nas.local/hidden rw\n"
    "100 22 0:55 / /srv/nfs rw,relatime master:3 - nfs4 server:/export rw,vers=4.2\n"
    "101 22 0:56 / /broken rw\n";

TEST(MountInfoTest, ParsesFieldsDecodesEscapesAndSkipsMalformedLines) {
    const auto entries = platform::parseMountInfo(kTable);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[1].mountPoint, "/mnt/nas");
    EXPECT_EQ(entries[1].fileSystemType, "cifs");
    EXPECT_EQ(entries[1].source, "//nas.local/Media");
    EXPECT_EQ(entries[1].superOption("port"), "4450");
    EXPECT_EQ(entries[1].superOption("user"), std::nullopt);  // "username" is another option
    // The kernel writes a blank as \040, its octal code, in the mount point and the source alike,
    // and both are decoded.
    EXPECT_EQ(entries[2].mountPoint, "/media/Team Share");
    EXPECT_EQ(entries[2].source, "//files/Team Share");
    EXPECT_EQ(entries[4].mountOptions, "rw,relatime");
}

TEST(MountTableVolumesTest, ListsTheHostRootsTableWithoutHiddenMountsOrAccountOptions) {
    testing::TempDir root;
    root.write("proc/self/mountinfo", kTable);
    const auto volumes = platform::network::MountTableVolumes(platform::HostRoot(root.path())).mountedVolumes();
    ASSERT_EQ(volumes.size(), 4u);
    // The port is taken as a number from port=4450; a share without that option has none. The
    // account names bob and alice appear in no field.
    EXPECT_EQ(volumes[1], (MountedVolume{"/mnt/nas", "cifs", "//nas.local/Media", 4450}));
    EXPECT_EQ(volumes[2], (MountedVolume{"/media/Team Share", "smb3", "//files/Team Share", std::nullopt}));
    EXPECT_EQ(volumes[3].mountPoint, "/srv/nfs");
}

TEST(MountTableVolumesTest, AnUnreadableTableGivesNoVolumes) {
    // Nothing is written under this root, so there is no mountinfo to open; that gives an empty
    // list, not an error.
    testing::TempDir root;
    EXPECT_TRUE(platform::network::MountTableVolumes(platform::HostRoot(root.path())).mountedVolumes().empty());
}

}  // namespace
}  // namespace quillmar
