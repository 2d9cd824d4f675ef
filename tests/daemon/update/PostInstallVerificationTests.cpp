/*
 * Follows a release after its files are in place: whether the installed daemon reports the
 * expected identity, whether the payload matches the open transaction, and the two postinstall
 * steps that move the recorded state from installing to bootstrap authorised to verified. A step
 * answers 0 when it moved the state and 2 when it refused, and a refusal leaves the state alone.
 * The steps depend on the transaction id, the recorded state, a backup made for that transaction,
 * and privilege. Tests of refusals therefore set up the other conditions and spoil one where they
 * can.
 */
#include <fstream>

#include "tests/daemon/update/RecoveryTransactionFixture.h"

namespace quillmar::testing {
namespace {

class PostInstallTest : public RecoveryTransactionFixture {
protected:
    std::filesystem::path daemon() const { return assembly->locations().canonicalDaemonURL; }
    // The release this program itself counts as. The identity check refuses any other before
    // looking at the daemon, so tests that expect a match must use these two values, and they have
    // to change together with the program's own version.
    const update::AppVersion own{"0.0.1", "20260923.1"};
};

TEST_F(PostInstallTest, ReleaseIdentityNeedsEveryFieldOfThisProgramsRelease) {
    struct Case {
        const char* output;
        bool matches;
    };
    // The output is read as separate words: their order and unknown words do not matter. The
    // protocol, version and build must all be there with the right values, and a field given twice
    // is refused even when both values agree.
    const Case cases[] = {
        {"protocol=2 version=0.0.1 build=20260923.1", true},
        {"name=quillmar-node protocol=2 stray version=0.0.1 build=20260923.1\n", true},
        {"version=0.0.1 build=20260923.1", false},
        {"protocol=3 version=0.0.1 build=20260923.1", false},
        {"protocol=2 version=0.0.1 build=20260923.2", false},
        {"protocol=2 version=0.0.1 build=20260923.1 build=20260923.1", false},
    };
    for (const auto& c : cases) {
        sandbox.makeDaemonProgram(daemon(), c.output);
        EXPECT_EQ(assembly->identity().daemonReleaseIdentityMatches(own), c.matches) << c.output;
    }
}

TEST_F(PostInstallTest, AnotherReleaseDoesNotEvenRunTheInstalledProgram) {
    // The program's output would match the release asked about below, so if it were run, the
    // answer could be true. The refusal has to come from comparing that release with this
    // program's own.
    sandbox.makeDaemonProgram(daemon(), "protocol=2 version=1.4.2 build=58");
    EXPECT_FALSE(assembly->identity().daemonReleaseIdentityMatches({"1.4.2", "58"}));
    // The sandbox's daemon program leaves this file when it is run, so its absence shows that it
    // was not.
    EXPECT_FALSE(std::filesystem::exists(daemon().string() + ".ran"));
}

TEST_F(PostInstallTest, ReleaseCheckOfAManualTransactionIsAlwaysFalse) {
    auto snapshot = openTransaction("manual");
    EXPECT_FALSE(assembly->verification().verifyInstalledRelease(snapshot));
    // Changes the snapshot in hand; the marker that was opened still says manual.
    snapshot.source = "somewhere";
    EXPECT_FALSE(assembly->verification().verifyInstalledPayloadBeforeDaemon(snapshot));
}

TEST_F(PostInstallTest, PostinstallStepsMoveOneStateEachAndRefuseOutOfOrder) {
    auto snapshot = openTransaction("app");
    const std::string id = snapshot.transactionID.string();
    // The steps accept a backup only if it belongs to the transaction they are given, so the fake
    // is told the same id.
    operations->backupTransaction = snapshot.transactionID;
    record(State::installing, snapshot);

    EXPECT_EQ(assembly->postInstall().markPostinstallVerified(id), 2) << "before the bootstrap step";
    EXPECT_EQ(recordedState(), State::installing);
    // Nothing is installed here, so the payload check refuses the bootstrap.
    EXPECT_EQ(assembly->postInstall().authorizePostinstallDaemonBootstrap(id), 2);
    EXPECT_EQ(recordedState(), State::installing);

    // Put down by hand, since without an installed payload the bootstrap step cannot reach this
    // state here.
    record(State::postinstallBootstrapAuthorized, snapshot);
    EXPECT_EQ(assembly->postInstall().authorizePostinstallDaemonBootstrap(id), 2) << "not repeatable";
    EXPECT_EQ(assembly->postInstall().markPostinstallVerified("not-a-uuid"), 2);
    // A well-formed id that belongs to no open transaction gets the same answer as a malformed
    // one.
    EXPECT_EQ(assembly->postInstall().markPostinstallVerified(shared::Uuid::random().string()), 2);
    EXPECT_EQ(recordedState(), State::postinstallBootstrapAuthorized);

    // The backup is taken away and given back around the same call. Nothing else changes, so the
    // step from 2 to 0 shows that the backup was the condition.
    operations->backupTransaction.reset();
    EXPECT_EQ(assembly->postInstall().markPostinstallVerified(id), 2) << "without a backup";
    operations->backupTransaction = snapshot.transactionID;
    EXPECT_EQ(assembly->postInstall().markPostinstallVerified(id), 0);
    EXPECT_EQ(recordedState(), State::postinstallVerified);
    EXPECT_EQ(assembly->postInstall().markPostinstallVerified(id), 2) << "not repeatable";
}

TEST_F(PostInstallTest, StepsRefuseWithoutPrivilege) {
    auto snapshot = openTransaction("app");
    operations->backupTransaction = snapshot.transactionID;
    record(State::postinstallBootstrapAuthorized, snapshot);
    // The second assembly takes ownership of its own fake operations, so the backup id has to be
    // set on these as well; otherwise the missing backup would explain the refusal.
    auto fake = std::make_unique<FakeTransactionOperations>();
    fake->backupTransaction = snapshot.transactionID;
    update::UpdateInstallerAssembly::Options options;
    options.transactionOperations = std::move(fake);
    // Works on the same sandbox, so it meets the same marker and recorded state. The one
    // difference that matters is the effective user id, which is not root.
    auto unprivileged = sandbox.assembly(std::move(options),
                                         [](update::UpdateEnvironment& e) { e.effectiveUID = [] { return 12345u; }; });
    EXPECT_EQ(unprivileged->postInstall().markPostinstallVerified(snapshot.transactionID.string()), 2);
    EXPECT_EQ(recordedState(), State::postinstallBootstrapAuthorized);
}

TEST_F(PostInstallTest, TheInstalledExpectedReleaseAuthorisesTheBootstrap) {
    const std::string digest = installRelease("0.0.1", "20260923.1");
    auto snapshot = openTransactionFor("app", "0.0.1", "20260923.1", digest);
    operations->backupTransaction = snapshot.transactionID;
    record(State::installing, snapshot);
    EXPECT_TRUE(assembly->verification().verifyInstalledPayloadBeforeDaemon(snapshot));
    EXPECT_TRUE(assembly->verification().verifyInstalledRelease(snapshot));

    // Both steps run in order here without a state forced in between, from installing to verified.
    EXPECT_EQ(assembly->postInstall().authorizePostinstallDaemonBootstrap(snapshot.transactionID.string()), 0);
    EXPECT_EQ(recordedState(), State::postinstallBootstrapAuthorized);
    EXPECT_EQ(assembly->postInstall().markPostinstallVerified(snapshot.transactionID.string()), 0);
    EXPECT_EQ(recordedState(), State::postinstallVerified);
}

TEST_F(PostInstallTest, APayloadThatIsNotTheExpectedOneIsRefused) {
    const std::string digest = installRelease("0.0.1", "20260923.1");
    struct Case {
        const char* what;
        std::string build;
        std::string digest;
    };
    // Each row changes one value against what is installed: the build, or the daemon's digest.
    const Case cases[] = {
        {"another build", "20260923.2", digest},
        {"another daemon", "20260923.1", std::string(64, 'f')},
    };
    for (const auto& c : cases) {
        auto snapshot = openTransactionFor("app", "0.0.1", c.build, c.digest);
        EXPECT_FALSE(assembly->verification().verifyInstalledPayloadBeforeDaemon(snapshot)) << c.what;
        EXPECT_FALSE(assembly->verification().verifyInstalledRelease(snapshot)) << c.what;
        // The next row opens a transaction of its own, so this one has to be closed first.
        ASSERT_TRUE(assembly->installationGate().finish(snapshot.transactionID));
    }
    auto snapshot = openTransactionFor("app", "0.0.1", "20260923.1", digest);
    // Version, build and digest all match now, as in the test above where the check passes, so the
    // relaunch alone makes the answer false.
    operations->relaunchSatisfied = false;
    EXPECT_FALSE(assembly->verification().verifyInstalledRelease(snapshot)) << "the relaunched app is not there";
}

}  // namespace
}  // namespace quillmar::testing
