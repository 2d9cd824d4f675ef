#include <gtest/gtest.h>

#include "Quillmar/Utilities/Network/UtilityNASController.h"
#include "platform/core/HostRoot.h"
#include "tests/support/TempDir.h"

namespace quillmar::utilities::network {
namespace {

using platform::network::MountedVolume;

TEST(UtilityNASControllerTest, ListsSMBSharesWithCleanAddressesInTableOrder) {
    platform::network::SimulatedMountedVolumes volumes;
    // Only three of the eight volumes remain. Local disks, NFS and AFP mounts are dropped by file
    // system type, and the hidden share by the leading dot of its mount point. The type "SMB3"
    // shows that case does not matter. A name is the last part of the mount point, port 4450 is
    // kept, and 445 is left out as the SMB default.
    volumes.setVolumes({
        {"/", "ext4", "/dev/sda2", std::nullopt},
        {"/mnt/media", "cifs", "//bob:hunter2@nas.local/Media", 4450},
        {"/media/usb", "vfat", "/dev/sdb1", std::nullopt},
        {"/srv/nfs", "nfs4", "server:/export", std::nullopt},
        {"/mnt/afp", "fuse.afpfs", "afp://nas/x", std::nullopt},
        {"/mnt/Team Share", "SMB3", "//CORP;alice@files/Team Share/#1?x", std::nullopt},
        {"/mnt/.hidden", "cifs", "//nas.local/hidden", std::nullopt},
        {"/mnt/plain", "cifs", "//10.0.0.2/backup", 445},
    });
    const auto shares = UtilityNASController(volumes).mountedSMBVolumes();
    const std::vector<UtilityNASVolume> expected = {
        {"media", "smb://nas.local:4450/Media"},
        {"Team Share", "smb://files/Team%20Share/%231%3Fx"},
        {"plain", "smb://10.0.0.2/backup"},
    };
    EXPECT_EQ(shares, expected);
}

TEST(UtilityNASControllerTest, AddressesNeverHoldTheAccount) {
    struct Case {
        std::string source;
        std::optional<std::uint16_t> port;
        std::optional<std::string> url;
    };
    // An IPv6 host gets brackets, so its colons cannot be read as a port, and percent and at signs
    // in the path are escaped. The last three give no address: one lacks the leading slashes, one
    // has an empty host after the account is removed, and one has a space in the host.
    const std::vector<Case> cases = {
        {"//user:pass@host/share", std::nullopt, "smb://host/share"},
        {"\\\\host\\share\\sub", std::nullopt, "smb://host/share/sub"},
        {"//host:1445/share", std::nullopt, "smb://host:1445/share"},
        {"//host", std::nullopt, "smb://host/"},
        {"//fe80::1/share", std::nullopt, "smb://[fe80::1]/share"},
        {"//host/a%b@c", std::nullopt, "smb://host/a%25b%40c"},
        {"host/share", std::nullopt, std::nullopt},
        {"//user@/share", std::nullopt, std::nullopt},
        {"//ho st/share", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(UtilityNASController::remountURL(c.source, c.port), c.url);
    }
}

TEST(UtilityNASControllerTest, ReadsTheMountTableBelowTheHostRoot) {
    testing::TempDir root;
    // The mount options hold a user name and a credentials path, neither of which may show up in
    // the share. The port comes from the options too, and 445 is left out of the address.
    root.write("proc/self/mountinfo",
               "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
               "97 22 0:52 / /mnt/nas rw - cifs //nas/Media rw,username=bob,credentials=/root/.smb,port=445\n");
    const platform::network::MountTableVolumes volumes(platform::HostRoot(root.path()));
    const auto shares = UtilityNASController(volumes).mountedSMBVolumes();
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_EQ(shares[0], (UtilityNASVolume{"nas", "smb://nas/Media"}));
    EXPECT_EQ(shares[0].toJson().dump(), R"({"name":"nas","url":"smb://nas/Media"})");
    // The JSON form must be enough to rebuild an equal volume.
    EXPECT_EQ(UtilityNASVolume::fromJson(shares[0].toJson()), shares[0]);
}

TEST(UtilityNASControllerTest, NoSharesGiveAnEmptyList) {
    platform::network::SimulatedMountedVolumes volumes;
    volumes.setVolumes({{"/", "ext4", "/dev/sda2", std::nullopt}});
    EXPECT_TRUE(UtilityNASController(volumes).mountedSMBVolumes().empty());
}

}  // namespace
}  // namespace quillmar::utilities::network
