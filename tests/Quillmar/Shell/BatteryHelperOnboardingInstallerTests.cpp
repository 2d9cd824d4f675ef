/*
 * Runs the battery helper's onboarding step against a throwaway host tree, with a recording
 * process runner standing in for the system prompt and sudo. The fixture lays down a signed smc
 * tool and the bundled battery tool; a stubbed pkexec run then writes the installed tool and the
 * sudoers rule into that same tree, so a later readiness check finds them on disk. Tests steer the
 * outcome through the two fields the stub reads, by damaging files, or by choosing the kernel's
 * machine. What was started, and how often, is then read back from the runner's recorded requests.
 */
#include "Quillmar/Shell/BatteryHelperOnboardingInstaller.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "tests/platform/security/TrustFixture.h"
#include "tests/support/RecordingProcessRunner.h"

namespace quillmar::shell {
namespace {

using Installer = BatteryHelperOnboardingInstaller;
using testing::RecordingProcessRunner;

class BatteryHelperOnboardingInstallerTest : public testing::TrustFixture {
public:
    // The base set-up comes first because the tree and the signing helper used below belong to it.
    // Calling this again builds a new runner with an empty record, but leaves approve_ and
    // sudoStatus_ as the test last set them.
    void SetUp() override {
        TrustFixture::SetUp();
        root_ = temp_.path() / "host";
        smc_ = signedFile("host/usr/local/quillmar/smc", "smc tool");
        ::chmod(smc_.c_str(), 0755);
        temp_.write("host/Applications/Quillmar.app/Contents/MacOS/Resources/battery", "battery tool");
        // The handler captures this, so approve_ and sudoStatus_ are read when a process is
        // started; a test can change them between calls without installing a new handler.
        runner_ = std::make_shared<RecordingProcessRunner>();
        // The stand-in prompt: records what it was asked and, when approved, does what the
        // privileged step would.
        runner_->setHandler([this](const platform::ProcessRequest& request) {
            if (request.executable == Installer::kPkexec) {
                // pkexec exits with 126 when the user dismisses the prompt. Nothing is written in
                // that case, so the tree stays as it was before the request.
                if (!approve_) return RecordingProcessRunner::exited("", 126);
                temp_.write("host/usr/local/quillmar/battery", "battery tool");
                ::chmod((root_ / "usr/local/quillmar/battery").c_str(), 0755);
                temp_.write("host/private/etc/sudoers.d/battery", "rule");
                return RecordingProcessRunner::exited("installed");
            }
            if (request.executable == Installer::kSudo) return RecordingProcessRunner::exited("CHIE", sudoStatus_);
            return RecordingProcessRunner::notLaunched();
        });
    }

    // Builds a new object on each call. Separate calls share only the tree, the key and the
    // runner, so a test about remembered answers has to hold on to one instance.
    Installer installer(Installer::Machine machine = Installer::Machine::mac, bool kernelChargeLimit = false) const {
        // Files made by the test belong to whoever runs it, usually not root, so the owner rule
        // accepts the current effective user as well as uid 0.
        const uid_t self = ::geteuid();
        return Installer({platform::HostRoot(root_),
                          runner_,
                          publicKeyPath_,
                          [self](uid_t owner) { return owner == 0 || owner == self; },
                          machine,
                          kernelChargeLimit,
                          {root_ / "var/run/quillmar-hwsim.sock"}});
    }

    std::size_t sudoRuns() const {
        std::size_t runs = 0;
        for (const auto& request : runner_->requests()) runs += request.executable == Installer::kSudo ? 1 : 0;
        return runs;
    }

    std::filesystem::path root_;
    std::filesystem::path smc_;
    std::shared_ptr<RecordingProcessRunner> runner_;
    bool approve_ = true;
    int sudoStatus_ = 0;
};

TEST_F(BatteryHelperOnboardingInstallerTest, AskedThroughTheSystemPromptWithAFixedProgramAndArgument) {
    EXPECT_FALSE(installer().isReady());
    // install() returns the failure, if there is one, so an empty result means success; the same
    // reading applies to the other tests.
    ASSERT_FALSE(installer().install());
    EXPECT_TRUE(installer().isReady());
    const auto asked = runner_->requests();
    // The first recorded request is pkexec, which also shows that the isReady() call before the
    // install started no process.
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].executable, "/usr/bin/pkexec");
    EXPECT_EQ(
        asked[0].arguments,
        (std::vector<std::string>{(root_ / "usr/local/quillmar/libexec/battery-helper-install").string(), "install"}));
    // The last request is the sudo probe. Its tool path is the fixed absolute one without the test
    // root in front, unlike the pkexec argument above. With -n, sudo fails instead of asking for a
    // password.
    EXPECT_EQ(asked.back().arguments, (std::vector<std::string>{"-n", "/usr/local/quillmar/smc", "-k", "CHIE", "-r"}));
}

TEST_F(BatteryHelperOnboardingInstallerTest, FailuresSayWhyInTheOnboardingsWords) {
    approve_ = false;
    auto failure = installer().install();
    ASSERT_TRUE(failure);
    EXPECT_EQ(Installer::errorDescription(*failure), "administrator approval was cancelled or failed");

    approve_ = true;
    sudoStatus_ = 1;  // installed, but the rule does not cover this user
    failure = installer().install();
    ASSERT_TRUE(failure);
    EXPECT_EQ(Installer::errorDescription(*failure), "installed helper files could not be verified");

    // The copy installed by the previous attempt is still in the tree, so this shows that
    // install() needs the bundled tool even then, and looks for it before asking for approval.
    std::filesystem::remove(root_ / "Applications/Quillmar.app/Contents/MacOS/Resources/battery");
    const auto before = runner_->count();
    failure = installer().install();
    ASSERT_TRUE(failure);
    EXPECT_EQ(Installer::errorDescription(*failure), "bundled battery helper was not found");
    EXPECT_EQ(runner_->count(), before) << "no prompt";
}

TEST_F(BatteryHelperOnboardingInstallerTest, AnUntrustedSmcToolStopsEverythingBeforeThePrompt) {
    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    const std::vector<Case> cases{
        {"mode 775", [this] { ::chmod(smc_.c_str(), 0775); }},
        {"tampered", [this] { temp_.write("host/usr/local/quillmar/smc", "other smc"); }},
        {"a link to a valid copy",
         [this] {
             // The signature is copied beside the renamed file so that the link's target is valid
             // in itself, leaving the link as the reason for refusal.
             const auto copy = root_ / "usr/local/quillmar/smc-real";
             std::filesystem::rename(smc_, copy);
             std::filesystem::copy_file(smc_.string() + ".qmsig", copy.string() + ".qmsig");
             std::filesystem::create_symlink(copy, smc_);
         }},
        {"folder others can write", [this] { ::chmod(smc_.parent_path().c_str(), 0777); }},
        {"signed without the hardened runtime",
         [this] {
             signedFile("host/usr/local/quillmar/smc", "smc tool", {"com.fernhollow.Quillmar", "T7KXW3PJ58", false});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilds the tree and the runner so that damage from one case cannot carry into the
        // next, and so that the count of 0 below covers this case alone.
        TearDown();
        SetUp();
        c.damage();
        EXPECT_FALSE(installer().installedSMCIsTrusted());
        const auto failure = installer().install();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->error, Installer::InstallerError::installVerificationFailed);
        EXPECT_EQ(runner_->count(), 0u);
    }
}

TEST_F(BatteryHelperOnboardingInstallerTest, ReadinessStopsBeforeSudoWhenTheRuleIsGone) {
    ASSERT_FALSE(installer().install());
    std::filesystem::remove(root_ / "private/etc/sudoers.d/battery");
    // Taken after the install, whose own pkexec and sudo runs are already counted; an equal count
    // afterwards means the missing rule was noticed from the files alone.
    const auto before = runner_->count();
    EXPECT_FALSE(installer().isReady());
    EXPECT_EQ(runner_->count(), before);
}

// Each sudo run is a line in the machine's authorisation log: the gate looks every second or so,
// but the probe runs again only once what it rests on changed, or when the user asks.
TEST_F(BatteryHelperOnboardingInstallerTest, AProbeRunsAgainOnlyWhenItsGroundsChangeOrTheUserAsks) {
    ASSERT_FALSE(installer().install());
    sudoStatus_ = 1;  // the rule does not cover this user
    // One instance is kept for the whole test because the last answer is remembered in it. The
    // install above used another instance, so this one's first look still has to probe: 1 run from
    // the install plus 1 here gives 2, and the 25 further looks add none.
    const auto helper = installer();
    EXPECT_FALSE(helper.isReady());
    for (int look = 0; look < 25; ++look) EXPECT_FALSE(helper.isReady());
    EXPECT_EQ(sudoRuns(), 2u) << "the install's own probe and the first look";

    struct Change {
        const char* name;
        std::function<void()> make;
    };
    // The changes are applied in order to the same tree and pile up. sudoStatus_ stays 1
    // throughout, so the answer remains false and only the number of sudo runs shows whether a
    // change was noticed.
    const std::vector<Change> changes{
        {"the rule rewritten", [this] { temp_.write("host/private/etc/sudoers.d/battery", "rule for this user"); }},
        {"a rule added beside it",
         [this] {
             // The battery rule itself is untouched here, so it is the folder's modification time
             // that has to give the change away. The call below leaves the access time alone and
             // sets the modification time to one second after the epoch, which surely differs from
             // the earlier value.
             temp_.write("host/private/etc/sudoers.d/other", "rule");
             // Within one tick of the kernel's clock the folder's times would not move.
             const timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
             ::utimensat(AT_FDCWD, (root_ / "private/etc/sudoers.d").c_str(), times, 0);
         }},
        {"the simulated Mac came up", [this] { temp_.write("host/var/run/quillmar-hwsim.sock", ""); }},
        {"the battery tool replaced",
         [this] {
             // Removing the file first makes the next write create a new one instead of reusing
             // the old. Its mode is then put back to 0755, as the stubbed install had it.
             std::filesystem::remove(root_ / "usr/local/quillmar/battery");
             temp_.write("host/usr/local/quillmar/battery", "battery tool, newer");
             ::chmod((root_ / "usr/local/quillmar/battery").c_str(), 0755);
         }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        const auto before = sudoRuns();
        change.make();
        // The first look notices the change and probes; the second finds the same grounds and
        // reuses that answer, so two looks add exactly one run.
        EXPECT_FALSE(helper.isReady());
        EXPECT_FALSE(helper.isReady());
        EXPECT_EQ(sudoRuns(), before + 1);
    }

    // The user's own request runs it whatever it rests on; its answer then holds.
    sudoStatus_ = 0;
    EXPECT_FALSE(helper.isReady()) << "unchanged grounds: the last answer";
    const auto before = sudoRuns();
    // The asked look gets true from the new exit status and replaces the remembered false, so the
    // plain look after it is true without another run: two calls, one more probe.
    EXPECT_TRUE(helper.isReady(Installer::Look::asked));
    EXPECT_TRUE(helper.isReady());
    EXPECT_EQ(sudoRuns(), before + 1);
}

// On the kernel's machine the daemon sets the battery's own threshold: the step is ready when
// there is one and has nothing to offer when there is none, and neither starts a process.
TEST_F(BatteryHelperOnboardingInstallerTest, OnTheKernelsMachineTheChargeThresholdDecidesAndNothingRuns) {
    struct Case {
        const char* name;
        bool threshold;
    };
    for (const auto& c :
         {Case{"a battery with a charge threshold", true}, Case{"no threshold, or no battery", false}}) {
        SCOPED_TRACE(c.name);
        const auto helper = installer(Installer::Machine::kernel, c.threshold);
        EXPECT_EQ(helper.offered(), c.threshold);
        EXPECT_EQ(helper.isReady(), c.threshold);
        EXPECT_EQ(helper.isReady(Installer::Look::asked), c.threshold);
        // With a threshold install() succeeds and returns nothing; without one it returns a
        // failure. For true the expected has_value() is therefore false.
        EXPECT_EQ(helper.install().has_value(), !c.threshold);
    }
    EXPECT_EQ(runner_->count(), 0u) << "no sudo, no pkexec";
    EXPECT_TRUE(installer().offered()) << "the Mac's helper is always offered";
}

}  // namespace
}  // namespace quillmar::shell
