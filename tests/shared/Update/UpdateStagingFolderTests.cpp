/*
 * Runs UpdateStagingFolder against real files under a TempDir and checks what is left on disk. One
 * case gives the folder odd permission bits before asking for it; the other asks for two names,
 * then sweeps files whose modification times were set back. Results come as a variant, where
 * holding an fs::path means success.
 */
#include "shared/Update/UpdateStagingFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>

#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using shared::UpdateStagingFolder;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // The mask drops the file type but keeps the set-id and sticky bits, so a folder left at 01700
    // cannot pass for 0700.
    return status.st_mode & 07777;
}

TEST(UpdateStagingFolderTest, AFolderAnOlderRunLeftOtherwiseIsMadeExactlyPrivate) {
    TempDir temp;
    const fs::path folder = temp / "Updates";
    // Wider, and private but unusable or with extra bits: each ends as 0700.
    for (const mode_t left : {0755, 0500, 01700}) {
        // From the second round on the folder exists and this does nothing; chmod then sets the
        // exact bits, which the umask does not touch.
        fs::create_directories(folder);
        ASSERT_EQ(::chmod(folder.c_str(), left), 0);
        auto made = UpdateStagingFolder(folder, "Test-owned-").directory();
        ASSERT_TRUE(std::holds_alternative<fs::path>(made)) << std::oct << left;
        EXPECT_EQ(modeOf(folder), 0700u) << std::oct << left;
    }
}

TEST(UpdateStagingFolderTest, OwnedNamesCarryThePrefixAndTheSweepKeepsOtherClientsFiles) {
    TempDir temp;
    const UpdateStagingFolder staging(temp / "Updates", "Test-owned-");
    auto first = staging.ownedPath("Quillmar-1.2.3.4.pkg");
    auto second = staging.ownedPath("Quillmar-1.2.3.4.pkg");
    ASSERT_TRUE(std::holds_alternative<fs::path>(first));
    ASSERT_TRUE(std::holds_alternative<fs::path>(second));
    const auto& path = std::get<fs::path>(first);
    EXPECT_EQ(path.parent_path(), temp / "Updates");
    EXPECT_TRUE(path.filename().string().starts_with("Test-owned-"));
    EXPECT_TRUE(path.filename().string().ends_with("-Quillmar-1.2.3.4.pkg"));
    EXPECT_NE(path, std::get<fs::path>(second)) << "every staged download has a name of its own";

    const auto now = std::chrono::system_clock::now();
    for (const char* name : {"Test-owned-A-Quillmar-1.pkg", "Other-owned-A-Quillmar-1.pkg"}) {
        const auto file = temp.write("Updates/" + std::string(name), "x");
        // Both files get the same age, 48 hours, so only the prefix can explain why one goes and
        // the other stays.
        const auto when = std::chrono::system_clock::to_time_t(now - 48h);
        struct utimbuf times {
            when, when
        };
        ASSERT_EQ(::utime(file.c_str(), &times), 0);
    }
    staging.removeAbandonedFiles(now);
    EXPECT_FALSE(fs::exists(temp / "Updates/Test-owned-A-Quillmar-1.pkg"));
    EXPECT_TRUE(fs::exists(temp / "Updates/Other-owned-A-Quillmar-1.pkg"));
}

}  // namespace
}  // namespace quillmar::testing
