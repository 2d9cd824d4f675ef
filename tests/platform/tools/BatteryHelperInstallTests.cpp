/*
 * Runs the battery helper installer on a made-up host root and checks what it leaves there: the
 * installed tool, the sudoers rule, the exit status and the commands it asked for. Nothing is
 * really started, because a recording runner answers in place of both the installed tool and the
 * machine's visudo. Each test begins with a freshly signed tool in the application bundle, changes
 * what it needs to and then calls install().
 */
#include "platform/tools/BatteryHelperInstall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "tests/platform/security/TrustFixture.h"
#include "tests/support/RecordingProcessRunner.h"

namespace quillmar::platform {
namespace {

using testing::RecordingProcessRunner;

constexpr const char* kToolBytes = "#!/bin/sh\necho battery\n";

class BatteryHelperInstallTest : public testing::TrustFixture {
public:
    void SetUp() override {
        // The base goes first because the lines below use its temporary folder and its signing.
        TrustFixture::SetUp();
        root_ = temp_.path() / "host";
        std::filesystem::create_directories(root_);
        ::chmod(root_.c_str(), 0755);
        bundled_ = signedFile("host/Applications/Quillmar.app/Contents/MacOS/Resources/battery", kToolBytes);
        ::chmod(bundled_.c_str(), 0755);
        runner_ = std::make_shared<RecordingProcessRunner>();
        // The answers are worked out when a command is asked for, not here, so a test can still
        // change wholeConfigurationValid_ before it calls install().
        runner_->setHandler([this](const ProcessRequest& request) {
            if (request.arguments.size() == 2 && request.arguments[0] == "visudo") {
                // Writes the rule as the tool's own visudo command would, so that the installer
                // finds a file to check, keep or take back. The user name in the text lets a test
                // see for whom it was asked.
                temp_.write("host/private/etc/sudoers.d/battery", "rule for " + request.arguments[1] + "\n");
                return RecordingProcessRunner::exited("rule written");
            }
            // This is the check of the whole configuration by the machine's visudo. It is told
            // apart by its path, as the root in front of it differs from run to run.
            if (request.executable.ends_with("/usr/sbin/visudo")) {
                return RecordingProcessRunner::exited("", wholeConfigurationValid_ ? 0 : 1, "parse error");
            }
            // A command the handler does not know counts as not started, so an unexpected one
            // cannot pass for a success.
            return RecordingProcessRunner::notLaunched();
        });
    }

    BatteryHelperInstall::Options options(bool requireVisudo = false) const {
        BatteryHelperInstall::Options result;
        result.root = HostRoot(root_);
        const uid_t self = ::geteuid();
        // Files made by the test belong to whoever runs it. With root as the only accepted owner,
        // the installer would refuse them in a run without root.
        result.trustedOwner = [self](uid_t owner) { return owner == 0 || owner == self; };
        result.publicKeyPath = publicKeyPath_;
        result.runner = runner_;
        result.userName = "alice";
        result.requireVisudo = requireVisudo;
        return result;
    }

    // Does one whole installation with fresh options and keeps the error text in errors_, where
    // the assertions can print it.
    int install(bool requireVisudo = false) {
        std::ostringstream out;
        std::ostringstream err;
        const int status = BatteryHelperInstall(options(requireVisudo)).run(out, err);
        errors_ = err.str();
        return status;
    }

    std::filesystem::path installed() const { return root_ / "usr/local/quillmar/battery"; }
    std::filesystem::path rule() const { return root_ / "private/etc/sudoers.d/battery"; }

    std::filesystem::path root_;
    std::filesystem::path bundled_;
    std::shared_ptr<RecordingProcessRunner> runner_;
    // Read by the runner's handler each time the whole configuration is checked; false makes that
    // check exit with 1.
    bool wholeConfigurationValid_ = true;
    std::string errors_;
};

TEST_F(BatteryHelperInstallTest, InstallsTheVerifiedToolAndRunsItsRuleForTheCaller) {
    // An earlier copy at the old place, which the installation has to remove.
    temp_.write("host/usr/local/bin/battery", "older");
    ASSERT_EQ(install(), 0) << errors_;
    EXPECT_EQ(temp_.read("host/usr/local/quillmar/battery"), kToolBytes);
    struct stat info {};
    ASSERT_EQ(::stat(installed().c_str(), &info), 0);
    // The mask covers the set-user-ID, set-group-ID and sticky bits too, so the mode must be 0755
    // and nothing more.
    EXPECT_EQ(info.st_mode & 07777, 0755);
    // Verifying at the new path shows that the signature was installed along with the tool.
    EXPECT_TRUE(verifier().verifyFile(installed()).valid());
    EXPECT_FALSE(std::filesystem::exists(root_ / "usr/local/bin/battery"));
    EXPECT_EQ(temp_.read("host/private/etc/sudoers.d/battery"), "rule for alice\n");
    // The installed copy is what runs, never the bundle's.
    const auto requests = runner_->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].executable, installed().string());
    EXPECT_EQ(requests[0].arguments, (std::vector<std::string>{"visudo", "alice"}));
}

TEST_F(BatteryHelperInstallTest, RefusesAToolChangedAfterSigningAndRunsNothing) {
    // Rewrites the tool but not its signature, which was made over the old bytes and so no longer
    // fits.
    temp_.write("host/Applications/Quillmar.app/Contents/MacOS/Resources/battery", "#!/bin/sh\nid\n");
    EXPECT_EQ(install(), 1);
    EXPECT_NE(errors_.find("not signed"), std::string::npos) << errors_;
    EXPECT_FALSE(std::filesystem::exists(installed()));
    EXPECT_EQ(runner_->count(), 0u);
}

TEST_F(BatteryHelperInstallTest, RefusesASourceSomeoneElseCanChange) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& bundled)> damage;
    };
    const std::vector<Case> cases{
        {"group-writable tool", [](const auto& bundled) { ::chmod(bundled.c_str(), 0775); }},
        {"world-writable folder", [](const auto& bundled) { ::chmod(bundled.parent_path().c_str(), 0777); }},
        {"tool behind a link",
         [this](const auto& bundled) {
             // The signature moves and is linked together with the tool, so the pair still matches
             // and only the link is left as a reason to refuse.
             const auto real = temp_.path() / "elsewhere-battery";
             std::filesystem::rename(bundled, real);
             std::filesystem::rename(bundled.string() + ".qmsig", real.string() + ".qmsig");
             std::filesystem::create_symlink(real, bundled);
             std::filesystem::create_symlink(real.string() + ".qmsig", bundled.string() + ".qmsig");
         }},
        {"folder behind a link",
         [this](const auto& bundled) {
             // Three steps up from the tool, past Resources and MacOS, lies Contents. The link is
             // therefore well above the tool's own folder, and the whole path has to be looked at,
             // not just its end.
             const auto contents = bundled.parent_path().parent_path().parent_path();
             const auto moved = temp_.path() / "Contents";
             std::filesystem::rename(contents, moved);
             std::filesystem::create_symlink(moved, contents);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an undamaged tool and a runner that has recorded nothing, so the fixture
        // is rebuilt by hand. The framework's own teardown then pairs with the last SetUp() here.
        TearDown();
        SetUp();
        c.damage(bundled_);
        EXPECT_EQ(install(), 1);
        EXPECT_FALSE(std::filesystem::exists(installed()));
        EXPECT_EQ(runner_->count(), 0u);
    }
}

TEST_F(BatteryHelperInstallTest, TakesTheRuleBackWhenTheWholeConfigurationNoLongerParses) {
    ASSERT_TRUE(std::filesystem::create_directories(root_ / "usr/sbin"));
    // The file only has to be there and executable; its answer comes from the runner's handler.
    temp_.write("host/usr/sbin/visudo", "#!/bin/sh\n");
    ::chmod((root_ / "usr/sbin/visudo").c_str(), 0755);
    wholeConfigurationValid_ = false;
    EXPECT_EQ(install(), 1);
    // The handler had written the rule before the check failed, so its absence means that it was
    // removed again.
    EXPECT_FALSE(std::filesystem::exists(rule()));
}

TEST_F(BatteryHelperInstallTest, WithoutVisudoAtTheMachinesRootNoRuleStays) {
    // The root has no usr/sbin/visudo here. The first test lacks it as well and succeeds, because
    // there requireVisudo is false.
    EXPECT_EQ(install(/*requireVisudo=*/true), 1);
    EXPECT_FALSE(std::filesystem::exists(rule()));
}

// The root is whatever stands before usr/local/quillmar/libexec in the program's path; a program
// lying elsewhere has none, which differs from having "/".
TEST(BatteryHelperInstallRoot, IsWhereTheProgramLies) {
    EXPECT_EQ(BatteryHelperInstall::hostRootOf("/usr/local/quillmar/libexec/battery-helper-install"),
              std::filesystem::path("/"));
    EXPECT_EQ(BatteryHelperInstall::hostRootOf("/tmp/r/usr/local/quillmar/libexec/battery-helper-install"),
              std::filesystem::path("/tmp/r"));
    EXPECT_EQ(BatteryHelperInstall::hostRootOf("/home/u/battery-helper-install"), std::nullopt);
}

}  // namespace
}  // namespace quillmar::platform
