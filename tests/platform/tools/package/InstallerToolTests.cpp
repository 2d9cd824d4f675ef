/*
 * Runs the installer command from end to end against a temporary folder that stands for the root
 * of the machine. The fixture keeps two trees: build holds the payload and scripts to pack, root
 * holds the older release and receives the installation. A test adds its scripts first and then
 * calls install, which packs build, runs InstallerTool on the result and hands back its status and
 * output. The tests then read the files, script traces and receipt found under root.
 */
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/tools/package/InstallerPackage.h"
#include "platform/tools/package/InstallerTool.h"
#include "platform/tools/package/PackageReceipt.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

using testing::TempDir;

class InstallerToolTest : public ::testing::Test {
protected:
    // The old and the new Info.plist differ in content, so a test can tell whether the file was
    // replaced, and Extra shows what happens to files the payload does not name.
    InstallerToolTest() {
        std::filesystem::create_directories(build / "Payload/Applications/Quillmar.app/Contents");
        std::filesystem::create_directories(build / "Payload/usr/local/quillmar");
        std::filesystem::create_directories(build / "Scripts");
        std::ofstream(build / "Payload/Applications/Quillmar.app/Contents/Info.plist") << "new plist";
        std::ofstream(build / "Payload/usr/local/quillmar/quillmar-node") << "new daemon";
        ::chmod((build / "Payload/usr/local/quillmar/quillmar-node").c_str(), 0755);
        // The installed release it replaces, with a file the package does not carry.
        std::filesystem::create_directories(root.path() / "Applications/Quillmar.app/Contents");
        std::ofstream(root.path() / "Applications/Quillmar.app/Contents/Info.plist") << "old plist";
        std::ofstream(root.path() / "Applications/Quillmar.app/Contents/Extra") << "kept";
    }

    // Call this before install, which packs the Scripts folder as it is at that moment.
    void script(const std::string& name, const std::string& body) {
        std::ofstream(build / "Scripts" / name) << "#!/bin/sh\n" << body;
        ::chmod((build / "Scripts" / name).c_str(), 0755);
    }

    // Returns the tool's exit status; output receives standard output followed by standard error,
    // so their lines are not interleaved as they were written.
    int install(std::string* output = nullptr) {
        const auto package = root.path() / "Quillmar-1.4.2.57.pkg";
        auto written = InstallerPackage::write(package, {"com.quillmar.installer", "1.4.2.57"}, build / "Payload",
                                               build / "Scripts");
        // An EXPECT, because ASSERT macros return without a value and cannot be used in a function
        // that returns int.
        EXPECT_TRUE(written) << written.error;
        std::ostringstream out, err;
        // The runner takes its tools from the real "/", while the installer below is given the
        // temporary root.
        SystemProcessRunner scripts{ToolPaths(HostRoot("/"))};
        int status =
            InstallerTool::run({"-pkg", package.string(), "-target", "/"}, out, err, HostRoot(root.path()), scripts);
        if (output) *output = out.str() + err.str();
        return status;
    }

    TempDir build;
    TempDir root;
};

TEST_F(InstallerToolTest, InstallsThePayloadRunsTheScriptsAndWritesTheReceipt) {
    // Records the first two arguments, which the check on "pre" further down expects to be the
    // package path and then the target.
    script("preinstall", "echo \"pre $1 $2\" > \"" + (root.path() / "pre").string() + "\"\n");
    // Writes "post" only if the daemon is already in place, which proves that the payload is
    // installed before this script runs. If it is not, the script also exits with a failure.
    script("postinstall", "test -f \"" + (root.path() / "usr/local/quillmar/quillmar-node").string() +
                              "\" && echo post > \"" + (root.path() / "post").string() + "\"\n");
    std::string output;
    ASSERT_EQ(install(&output), 0) << output;
    EXPECT_NE(output.find("installer: The install was successful."), std::string::npos);
    EXPECT_EQ(root.read("Applications/Quillmar.app/Contents/Info.plist"), "new plist");
    // The payload is merged into the existing app folder instead of replacing it whole.
    EXPECT_EQ(root.read("Applications/Quillmar.app/Contents/Extra"), "kept");
    EXPECT_EQ(root.read("usr/local/quillmar/quillmar-node"), "new daemon");
    struct stat info {};
    ASSERT_EQ(::stat((root.path() / "usr/local/quillmar/quillmar-node").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_EQ(root.read("post"), "post\n");
    EXPECT_NE(root.read("pre").find("pre " + (root.path() / "Quillmar-1.4.2.57.pkg").string() + " /"),
              std::string::npos);
    auto receipt = PackageReceipt::load(HostRoot(root.path()), "com.quillmar.installer");
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->packageVersion, "1.4.2.57");
}

TEST_F(InstallerToolTest, FailingScriptFailsTheInstallWithoutAReceipt) {
    script("postinstall", "echo refused >&2\nexit 3\n");
    std::string output;
    // The script's own status 3 is not passed on: the tool reports a failed install as 1.
    EXPECT_EQ(install(&output), 1);
    EXPECT_NE(output.find("The postinstall script failed"), std::string::npos) << output;
    EXPECT_NE(output.find("installer: The install failed."), std::string::npos);
    EXPECT_FALSE(PackageReceipt::load(HostRoot(root.path()), "com.quillmar.installer"));

    std::ostringstream out, err;
    SystemProcessRunner scripts;
    EXPECT_EQ(
        InstallerTool::run({"-pkg", "x.pkg", "-target", "/Volumes/Other"}, out, err, HostRoot(root.path()), scripts),
        1);
}

}  // namespace
}  // namespace quillmar::platform
