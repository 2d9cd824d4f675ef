/*
 * Tests the packing and unpacking of installer packages, which are tar archives that may be
 * gzipped. The first test sends a folder tree through InstallerPackage::write, expand and readInfo
 * and compares what comes out. The others need archives that write would not be asked to make, so
 * writeArchive builds them member by member with libarchive. Every package is opened by the
 * fixture's expand helper and unpacked into a folder inside the test's own temporary one.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "platform/security/UniqueFd.h"
#include "platform/tools/package/InstallerPackage.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using platform::InstallerPackage;
using platform::UniqueFd;

struct Member {
    Member(std::string path, unsigned type = AE_IFREG, std::string content = {}, std::string link = {},
           bool hardLink = false)
        : path(std::move(path)), type(type), content(std::move(content)), link(std::move(link)), hardLink(hardLink) {}

    std::string path;
    unsigned type;
    std::string content;
    std::string link;  // symbolic or hard link target
    bool hardLink;
};

// Writes a tar archive holding exactly these members, in order.
void writeArchive(const std::filesystem::path& output, const std::vector<Member>& members, bool gzip = true) {
    archive* writer = archive_write_new();
    // Without this filter the output is a bare tar, which PlainTarIsAccepted relies on.
    if (gzip) archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    ASSERT_EQ(archive_write_open_filename(writer, output.c_str()), ARCHIVE_OK);
    for (const auto& member : members) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, member.path.c_str());
        archive_entry_set_filetype(entry, member.type);
        archive_entry_set_perm(entry, member.type == AE_IFDIR ? 0755 : 0644);
        // The link field serves both kinds of link, so the flag has to be looked at first: a hard
        // link keeps type AE_IFREG and would otherwise be written as a symbolic one.
        if (member.hardLink)
            archive_entry_set_hardlink(entry, member.link.c_str());
        else if (!member.link.empty())
            archive_entry_set_symlink(entry, member.link.c_str());
        // The header announces how many bytes follow, so it must agree with the data written
        // below: a file holding "a" gets 1, while folders, links and fifos get 0.
        archive_entry_set_size(
            entry, member.type == AE_IFREG && !member.hardLink ? static_cast<la_int64_t>(member.content.size()) : 0);
        archive_write_header(writer, entry);
        if (member.type == AE_IFREG && !member.content.empty())
            archive_write_data(writer, member.content.data(), member.content.size());
        archive_entry_free(entry);
    }
    // Closing writes out what is still buffered and the end of the archive, so the package can be
    // read only after this.
    archive_write_close(writer);
    archive_write_free(writer);
}

// A valid PackageInfo, put first in the rows below that are about another member, so that they are
// not refused just for lacking one.
const Member kInfo{"PackageInfo", AE_IFREG, R"({"identifier":"com.quillmar.installer","version":"1.4.2.57"})"};

class InstallerPackageTest : public ::testing::Test {
protected:
    // The descriptor is only lent to the call and closes when this helper returns. The folder
    // named by into must not exist yet.
    platform::FileResult expand(const std::filesystem::path& package, const std::string& into = "out") {
        UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
        return InstallerPackage::expand(fd.get(), temp.path() / into);
    }
    TempDir temp;
};

TEST_F(InstallerPackageTest, WrittenPackagesExpandAsTheyWere) {
    temp.write("payload/Applications/Quillmar.app/Contents/Info.plist", "<plist/>");
    temp.write("payload/usr/local/quillmar/quillmar-node", "#!/bin/sh\n");
    ::chmod((temp.path() / "payload/usr/local/quillmar/quillmar-node").c_str(), 04755);
    temp.write("scripts/postinstall", "#!/bin/sh\n");
    const auto package = temp.path() / "Quillmar-1.4.2.57.pkg";
    ASSERT_TRUE(InstallerPackage::write(package, {"com.quillmar.installer", "1.4.2.57"}, temp.path() / "payload",
                                        temp.path() / "scripts"));

    auto result = expand(package);
    ASSERT_TRUE(result) << result.error;
    EXPECT_EQ(temp.read("out/Payload/Applications/Quillmar.app/Contents/Info.plist"), "<plist/>");
    EXPECT_EQ(temp.read("out/Scripts/postinstall"), "#!/bin/sh\n");
    struct stat info {};
    ASSERT_EQ(::stat((temp.path() / "out/Payload/usr/local/quillmar/quillmar-node").c_str(), &info), 0);
    // The mask 07777 keeps the set-id bits in the comparison: the file went in as 04755 and has to
    // come out as 0755. With 0777 a surviving bit would go unseen.
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "set-id bits survived";
    ASSERT_EQ(::stat((temp.path() / "out").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    auto parsed = InstallerPackage::readInfo(fd.get());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->identifier, "com.quillmar.installer");
    EXPECT_EQ(parsed->version, "1.4.2.57");

    // The first expand made "out", so the same good package now fails on the folder alone.
    EXPECT_FALSE(expand(package)) << "expanded into a folder that exists";
}

TEST_F(InstallerPackageTest, PlainTarIsAccepted) {
    // The leading "./" is dropped: "./Payload/a" ends up as out/Payload/a.
    writeArchive(temp.path() / "plain.pkg", {kInfo, {"Payload/", AE_IFDIR}, {"./Payload/a", AE_IFREG, "a"}}, false);
    auto result = expand(temp.path() / "plain.pkg");
    ASSERT_TRUE(result) << result.error;
    EXPECT_EQ(temp.read("out/Payload/a"), "a");
}

TEST_F(InstallerPackageTest, UnsafeMembersAreRefused) {
    const std::vector<std::pair<const char*, std::vector<Member>>> rows = {
        {"climbs out", {kInfo, {"Payload/../../escaped", AE_IFREG, "x"}}},
        {"absolute", {kInfo, {"/Payload/x", AE_IFREG, "x"}}},
        {"symbolic link", {kInfo, {"Payload/link", AE_IFLNK, "", "/etc/passwd"}}},
        {"hard link", {kInfo, {"Payload/a", AE_IFREG, "a"}, {"Payload/b", AE_IFREG, "", "Payload/a", true}}},
        {"fifo", {kInfo, {"Payload/fifo", AE_IFIFO}}},
        {"unexpected member", {kInfo, {"Elsewhere/x", AE_IFREG, "x"}}},
        {"twice", {kInfo, {"Payload/a", AE_IFREG, "a"}, {"Payload/a", AE_IFREG, "b"}}},
        {"no PackageInfo", {{"Payload/a", AE_IFREG, "a"}}},
        {"PackageInfo folder", {{"PackageInfo", AE_IFDIR}}},
    };
    int index = 0;
    for (const auto& [name, members] : rows) {
        SCOPED_TRACE(name);
        // Each row has its own package and folder, case1.pkg into out1 and so on. With a shared
        // folder, a leftover from one row could get the next refused for the wrong reason.
        const auto package = temp.path() / ("case" + std::to_string(++index) + ".pkg");
        writeArchive(package, members);
        EXPECT_FALSE(expand(package, "out" + std::to_string(index)));
    }
    EXPECT_FALSE(std::filesystem::exists(temp.path().parent_path() / "escaped"));
    temp.write("not-an-archive.pkg", "hello");
    EXPECT_FALSE(expand(temp.path() / "not-an-archive.pkg", "junk"));
}

}  // namespace
}  // namespace quillmar::testing
