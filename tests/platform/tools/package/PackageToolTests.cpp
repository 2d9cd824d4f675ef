/*
 * Checks the pkgutil and spctl commands on one small package that SetUp writes unsigned. Tests
 * sign it in place with the fixture's key or a foreign one, then run a command through the pkgutil
 * or spctl helper and compare exit status and text. Trust hangs on the public key file at keyPath,
 * which both commands are given. Receipts are looked up under the temporary folder, which takes
 * the place of the machine's root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "platform/plist/PropertyList.h"
#include "platform/security/CodeSigner.h"
#include "platform/tools/package/InstallerPackage.h"
#include "platform/tools/package/PackageReceipt.h"
#include "platform/tools/package/PkgutilTool.h"
#include "platform/tools/package/SpctlTool.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using namespace platform;

class PackageToolTest : public ::testing::Test {
protected:
    // Only the public half of the key is written out; the tests sign with the one in memory. The
    // package has no scripts folder.
    void SetUp() override {
        key = SigningKey::generate();
        keyPath = temp.write("trust/publisher.pub", key->publicKey().pem());
        temp.write("payload/usr/local/quillmar/quillmar-node", "#!/bin/sh\n");
        package = temp.path() / "Quillmar-1.4.2.57.pkg";
        ASSERT_TRUE(InstallerPackage::write(package, {"com.quillmar.installer", "1.4.2.57"}, temp.path() / "payload"));
    }
    // Changes the package file itself, so the checks after it in the same test see the signed one.
    void sign(const SigningKey& with, const std::string& team = "T7KXW3PJ58") {
        ASSERT_TRUE(CodeSigner(with).sign(package, {"com.quillmar.installer", team, true}));
    }
    int pkgutil(const std::vector<std::string>& arguments) {
        // Both streams are emptied first, so a test compares the text of the latest run alone.
        out.str({});
        err.str({});
        return PkgutilTool::run(arguments, out, err, HostRoot(temp.path()), keyPath);
    }
    int spctl(const std::vector<std::string>& arguments) {
        out.str({});
        err.str({});
        return SpctlTool::run(arguments, out, err, keyPath);
    }

    TempDir temp;
    std::optional<SigningKey> key;
    std::filesystem::path keyPath;
    std::filesystem::path package;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(PackageToolTest, SignedPackage) {
    sign(*key);
    EXPECT_EQ(pkgutil({"--check-signature", package}), 0);
    // The last line is put together from the identifier and team given to sign. The verdict goes
    // to standard output here, while spctl below writes its own to standard error.
    EXPECT_EQ(out.str(),
              "Package \"Quillmar-1.4.2.57.pkg\":\n"
              "   Status: signed by a developer certificate issued by Apple for distribution\n"
              "   Notarization: trusted by the Apple notary service\n"
              "   Certificate Chain:\n"
              "    1. Developer ID Installer: com.quillmar.installer (T7KXW3PJ58)\n");
    EXPECT_EQ(spctl({"-a", "-vv", "-t", "install", package}), 0);
    EXPECT_EQ(err.str(), package.string() +
                             ": accepted\nsource=Notarized Developer ID\n"
                             "origin=Developer ID Installer: com.quillmar.installer (T7KXW3PJ58)\n");
}

TEST_F(PackageToolTest, UnsignedOrForeignPackage) {
    EXPECT_EQ(pkgutil({"--check-signature", package}), 1);
    EXPECT_NE(out.str().find("Status: no signature"), std::string::npos);
    // The two commands refuse the same package with different statuses, 1 from pkgutil and 3 from
    // spctl.
    EXPECT_EQ(spctl({"-a", "-vv", "-t", "install", package}), 3);
    EXPECT_EQ(err.str(), package.string() + ": rejected\nsource=no usable signature\n");

    // A signature made with a key other than the one at keyPath counts no more than none, and the
    // signer's name must not be shown.
    auto foreign = SigningKey::generate();
    sign(*foreign);
    EXPECT_EQ(pkgutil({"--check-signature", package}), 1);
    EXPECT_EQ(out.str().find("Developer ID Installer"), std::string::npos);
    EXPECT_EQ(spctl({"-a", "-vv", "-t", "install", package}), 3);

    // Now the signature is by the right key, so the refusals below come from the missing key file:
    // no key means rejected, not unchecked.
    sign(*key);
    std::filesystem::remove(keyPath);
    EXPECT_EQ(spctl({"-a", "-vv", "-t", "install", package}), 3) << "accepted without the publisher key";
    EXPECT_EQ(pkgutil({"--check-signature", package}), 1);
}

TEST_F(PackageToolTest, UsageErrors) {
    // The package is unsigned, yet the status is 2 and not 3: the arguments are judged before the
    // package is.
    EXPECT_EQ(spctl({"-a", "-t", "execute", package}), 2);
    EXPECT_EQ(spctl({package}), 2);
    EXPECT_EQ(pkgutil({"--forget", "com.quillmar.installer"}), 1);
    EXPECT_EQ(pkgutil({}), 1);
}

TEST_F(PackageToolTest, ExpandFull) {
    // Expanding asks for no signature, as the package is still unsigned here.
    EXPECT_EQ(pkgutil({"--expand-full", package, temp.path() / "expanded"}), 0) << err.str();
    EXPECT_EQ(temp.read("expanded/Payload/usr/local/quillmar/quillmar-node"), "#!/bin/sh\n");
    // The link leads to the same package that was just expanded, and the target folder is new, so
    // it is the link that is refused.
    std::filesystem::create_symlink(package, temp.path() / "link.pkg");
    EXPECT_EQ(pkgutil({"--expand-full", temp.path() / "link.pkg", temp.path() / "other"}), 1);
}

TEST_F(PackageToolTest, Receipts) {
    EXPECT_EQ(pkgutil({"--pkg-info-plist", "com.quillmar.installer"}), 1);
    // The message names the target volume '/', not the temporary folder that the lookup really
    // used.
    EXPECT_EQ(err.str(), "No receipt for 'com.quillmar.installer' found at '/'.\n");

    PackageReceipt receipt{"com.quillmar.installer", "1.4.2.57", "/", 1'780'000'000};
    ASSERT_TRUE(receipt.save(HostRoot(temp.path())));
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "var/db/receipts/com.quillmar.installer.plist"));
    EXPECT_EQ(pkgutil({"--pkg-info-plist", "com.quillmar.installer"}), 0);
    auto plist = PropertyList::parse(out.str());
    ASSERT_TRUE(plist);
    EXPECT_EQ((*plist)["pkg-version"], "1.4.2.57");
    EXPECT_EQ((*plist)["install-time"], 1'780'000'000);

    // The identifier becomes a file name in the receipts folder, so one that contains a slash or
    // names the parent folder gets no path at all.
    for (const char* bad : {"../x", "a/b", "..", ""}) {
        EXPECT_FALSE(PackageReceipt::pathFor(HostRoot(temp.path()), bad)) << bad;
        EXPECT_EQ(pkgutil({"--pkg-info-plist", bad}), 1);
    }
}

}  // namespace
}  // namespace quillmar::testing
