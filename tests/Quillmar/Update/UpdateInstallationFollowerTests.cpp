// The installation flow of the update card against a scripted daemon, on hand-run queues and
// a manual clock: what it shows, when it stops, and what it never takes for its own.
#include <gtest/gtest.h>

#include <fstream>

#include "Quillmar/Update/UpdateInstallationFollower.h"
#include "platform/core/ManualQueue.h"
#include "tests/Quillmar/Update/UpdateFakes.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using settings::QuillmarPreparedUpdate;
using settings::UpdateInstallationFollower;
using FollowerPhase = UpdateInstallationFollower::Status::Phase;
using Kind = settings::UpdateInstallationDaemon::InstallAnswer::Kind;
using namespace std::chrono_literals;

const std::string kOld = "11111111-1111-4111-8111-111111111111";
// The same ID as in the fake daemon's default acceptance, so records with it belong to the
// installation the test requests, and records with kOld to an earlier one.
const std::string kNew = "5B1D6C1E-8E2A-4C4F-9B7B-0F8D7E6A5C41";

// Drives one follower over three hand-run queues. Members are destroyed in reverse order, so the
// follower, declared last, goes before the queues, store and daemon it was given; the clock comes
// before the queues built on it.
class UpdateInstallationFollowerTest : public ::testing::Test {
protected:
    UpdateInstallationFollowerTest() { follower_ = makeFollower(); }

    // A second call models the page being built again: the follower starts afresh while the daemon
    // script, the queues and the defaults store carry over.
    std::unique_ptr<UpdateInstallationFollower> makeFollower() {
        return std::make_unique<UpdateInstallationFollower>(
            UpdateInstallationFollower::Environment{.daemon = daemon_,
                                                    .mainQueue = main_,
                                                    .installQueue = install_,
                                                    .pollQueue = poll_,
                                                    .defaults = defaults_});
    }

    // Writes the package and its signature anew on each call, so a test that installs repeatedly
    // has a package to drop each time. The hash only has the length of a SHA-256 in hex; it does
    // not match the contents, which the fake daemon never checks.
    QuillmarPreparedUpdate prepared() {
        const auto package = temp_.path() / "Quillmar-owned-X-Quillmar-2.1.0.7.pkg";
        std::ofstream(package) << "package";
        std::ofstream(package.string() + ".qmsig") << "signature";
        QuillmarPreparedUpdate update;
        update.manifest.version = "2.1.0";
        update.manifest.bundleVersion = "7";
        update.manifest.artifact.sha256 = std::string(64, 'e');
        update.localPackageURL = package;
        return update;
    }
    bool packageStaged() const {
        return std::filesystem::exists(temp_.path() / "Quillmar-owned-X-Quillmar-2.1.0.7.pkg");
    }

    // Runs whatever is due on every queue.
    void settle() {
        // Work on one queue may post to another, so passes repeat until one runs nothing. The sum
        // runs all three queues in each pass, where a short-circuiting `||` would skip some.
        while (install_.runUntilIdle() + poll_.runUntilIdle() + main_.runUntilIdle() > 0) {
        }
    }
    // One polling interval later.
    void tick() {
        poll_.advance(UpdateInstallationFollower::kPollInterval);
        settle();
    }
    const UpdateInstallationFollower::Status& status() const { return follower_->status().value(); }

    TempDir temp_;
    platform::ManualClock clock_;
    platform::ManualQueue main_{"main", clock_};
    platform::ManualQueue install_{"install", clock_};
    platform::ManualQueue poll_{"poll", clock_};
    platform::InMemoryDefaultsStore defaults_;
    FakeInstallationDaemon daemon_;
    std::unique_ptr<UpdateInstallationFollower> follower_;
};

TEST_F(UpdateInstallationFollowerTest, AnAcceptedInstallationIsFollowedToItsEnd) {
    // The first record is read before the request goes out, as the state to compare with; the
    // second is read at once after acceptance, and the two ticks take the remaining two.
    daemon_.states = {installationRecord("idle", ""), installationRecord("installing", kNew),
                      installationRecord("postinstall_verified", kNew), installationRecord("completed", kNew)};
    ASSERT_TRUE(follower_->install(prepared()));
    // No queue has run yet, so this status is set by install() itself, which is also what lets it
    // turn down the second call.
    EXPECT_EQ(status().phase, FollowerPhase::handingOver);
    EXPECT_EQ(status().statusKey, "settings.update.installing");
    EXPECT_FALSE(follower_->install(prepared())) << "one installation at a time";

    settle();
    ASSERT_EQ(daemon_.packages.size(), 1u);
    EXPECT_EQ(daemon_.packages[0].expectedSHA256, std::string(64, 'e'));
    EXPECT_EQ(daemon_.packages[0].expectedVersion, "2.1.0");
    EXPECT_EQ(daemon_.packages[0].expectedBundleVersion, "7");
    EXPECT_FALSE(packageStaged()) << "the daemon works from its own copy";
    EXPECT_EQ(status().phase, FollowerPhase::following);
    EXPECT_EQ(status().statusKey, "settings.update.started");
    EXPECT_EQ(status().transactionID, kNew);
    EXPECT_TRUE(status().busy());

    tick();
    EXPECT_EQ(status().statusKey, "settings.update.started") << "states in progress are not shown while following";
    tick();
    EXPECT_EQ(status().phase, FollowerPhase::finished);
    EXPECT_EQ(status().statusKey, "settings.update.completed");
    EXPECT_FALSE(status().needsRecovery);
    EXPECT_FALSE(status().busy());
    // The ID of the end just shown is stored, so that a follower built later can tell it from
    // news.
    EXPECT_EQ(defaults_.string(std::string(UpdateInstallationFollower::kPresentedTransactionKey)), kNew);
    EXPECT_EQ(poll_.pendingCount(), 0u) << "polling stopped";
}

// The daemon is restarted on the way: by the package's scripts, and by the recovery actor once
// the installation has completed. While it is, neither it nor its status file may answer; each
// such reading is one more of the bounded wait, never an end and never a failure shown.
TEST_F(UpdateInstallationFollowerTest, ReadingsWhileTheDaemonRestartsAreWaitedThrough) {
    daemon_.states = {installationRecord("idle", ""),
                      installationRecord("installing", kNew),
                      std::nullopt,
                      std::nullopt,
                      installationRecord("postinstall_verified", kNew),
                      std::nullopt,
                      std::nullopt,
                      installationRecord("completed", kNew)};
    follower_->install(prepared());
    settle();
    // settle() took the first two records. The five ticks read nothing twice, then
    // postinstall_verified, then nothing twice more; the sixth reads the completion.
    for (int reading = 0; reading < 5; ++reading) {
        tick();
        EXPECT_EQ(status().phase, FollowerPhase::following) << "reading " << reading;
        EXPECT_EQ(status().statusKey, "settings.update.started") << "reading " << reading;
    }
    tick();
    EXPECT_EQ(status().phase, FollowerPhase::finished);
    EXPECT_EQ(status().statusKey, "settings.update.completed");
}

TEST_F(UpdateInstallationFollowerTest, AnOlderTransactionsEndDoesNotEndTheWait) {
    // The second record is an end, but its ID is not the accepted one, so the first poll passes
    // over it. Only the third, with the accepted ID, finishes the wait.
    daemon_.states = {installationRecord("rolled_back", kOld), installationRecord("rolled_back", kOld),
                      installationRecord("manual_recovery_required", kNew)};
    follower_->install(prepared());
    settle();
    EXPECT_EQ(status().phase, FollowerPhase::following);
    tick();
    EXPECT_EQ(status().phase, FollowerPhase::finished);
    EXPECT_EQ(status().statusKey, "settings.update.recovery_failed");
    EXPECT_TRUE(status().needsRecovery);
}

TEST_F(UpdateInstallationFollowerTest, ARefusedOrNamelessAcceptanceFailsAndDropsThePackage) {
    // An acceptance without a transaction ID leaves nothing to match records against, so it ends
    // like a refusal, with no poll scheduled.
    for (auto answer : {settings::UpdateInstallationDaemon::InstallAnswer{Kind::refused, std::nullopt},
                        settings::UpdateInstallationDaemon::InstallAnswer{Kind::accepted, std::nullopt}}) {
        follower_ = makeFollower();
        daemon_.answer = answer;
        follower_->install(prepared());
        settle();
        EXPECT_EQ(status().phase, FollowerPhase::finished);
        EXPECT_EQ(status().statusKey, "settings.update.failed");
        EXPECT_FALSE(packageStaged());
        EXPECT_EQ(poll_.pendingCount(), 0u);
    }
}

TEST_F(UpdateInstallationFollowerTest, AWaitWithoutAnEndGivesUpAfter480Readings) {
    // No states are scripted, so each read returns this record and the installation never ends.
    daemon_.current = installationRecord("installing", kNew);
    follower_->install(prepared());
    settle();
    // The first reading comes at once, each later one an interval after the one before.
    for (int reading = 2; reading < UpdateInstallationFollower::kMaximumAttempts; ++reading) tick();
    EXPECT_EQ(status().phase, FollowerPhase::following) << "still waiting before the last reading";
    // settle() makes two reads, one before the request and the first poll. The loop adds 478
    // ticks, for 480 reads of which 479 are polls; the next tick is the 480th poll and ends the
    // wait.
    EXPECT_EQ(daemon_.stateReads, UpdateInstallationFollower::kMaximumAttempts) << "one of them before the request";
    tick();
    EXPECT_EQ(status().phase, FollowerPhase::finished);
    EXPECT_EQ(status().statusKey, "settings.update.failed");
    EXPECT_EQ(daemon_.stateReads, 1 + UpdateInstallationFollower::kMaximumAttempts);
}

// The daemon took the request but answered too late: the installation goes on, so the card
// follows it rather than calling it a failure.
TEST_F(UpdateInstallationFollowerTest, AnUnansweredRequestIsFollowedOnceItsTransactionShows) {
    daemon_.answer = {Kind::unanswered, std::nullopt};
    // The first record is the state before the request. The first poll sees the same old
    // transaction and ignores it; the first tick brings a new ID for the expected release, which
    // is adopted, and two more ticks lead to its end.
    daemon_.states = {installationRecord("completed", kOld), installationRecord("completed", kOld),
                      installationRecord("preparing", kNew), installationRecord("installing", kNew),
                      installationRecord("completed", kNew)};
    follower_->install(prepared());
    settle();
    EXPECT_EQ(status().phase, FollowerPhase::following);
    EXPECT_EQ(status().statusKey, "settings.update.installing");
    EXPECT_FALSE(status().transactionID);
    // Without an answer nobody knows whether the daemon has made its copy, so the package stays
    // until the wait is over.
    EXPECT_TRUE(packageStaged()) << "the daemon may still be reading it";
    tick();
    EXPECT_EQ(status().transactionID, kNew);
    EXPECT_EQ(status().statusKey, "settings.update.started");
    tick();
    tick();
    EXPECT_EQ(status().phase, FollowerPhase::finished);
    EXPECT_EQ(status().statusKey, "settings.update.completed");
    EXPECT_FALSE(packageStaged());
}

// With no ID in the answer, a record is taken only if its transaction differs from the earlier one
// and its version and build match the request. If the earlier state is unknown, an ended
// transaction is not taken either, since it may predate the request.
TEST_F(UpdateInstallationFollowerTest, AnUnansweredRequestTakesOnlyANewTransactionOfItsRelease) {
    struct Case {
        const char* name;
        std::optional<nlohmann::json> before;
        nlohmann::json later;
    };
    const Case cases[] = {
        {"the transaction from before", installationRecord("installing", kOld), installationRecord("completed", kOld)},
        {"another release", installationRecord("completed", kOld),
         installationRecord("installing", kNew, "2.2.0", "1")},
        {"an ended one when nothing was known before", std::nullopt, installationRecord("rolled_back", kNew)},
    };
    for (const auto& c : cases) {
        follower_ = makeFollower();
        daemon_.answer = {Kind::unanswered, std::nullopt};
        daemon_.current.reset();
        // The first record is read before the request and the second by the first poll; from then
        // on the second repeats, so each case runs to the limit.
        daemon_.states = {c.before, c.later};
        follower_->install(prepared());
        settle();
        for (int reading = 2; reading < UpdateInstallationFollower::kMaximumAttempts; ++reading) tick();
        EXPECT_FALSE(status().transactionID) << c.name;
        EXPECT_TRUE(status().busy()) << c.name;
        // The 480th poll: the wait ends as failed, and only now is the package dropped.
        tick();
        EXPECT_EQ(status().phase, FollowerPhase::finished) << c.name;
        EXPECT_EQ(status().statusKey, "settings.update.failed") << c.name;
        EXPECT_FALSE(packageStaged()) << c.name;
    }
}

TEST_F(UpdateInstallationFollowerTest, OpeningTheCardPicksUpAnInstallationInProgress) {
    // settle() takes two records, one for the refresh itself and one for the first poll that
    // follows at once; the tick reads the completion.
    daemon_.states = {installationRecord("installing", kNew), installationRecord("installing", kNew),
                      installationRecord("completed", kNew)};
    follower_->refresh();
    settle();
    EXPECT_EQ(status().phase, FollowerPhase::following);
    EXPECT_EQ(status().statusKey, "settings.update.installing");
    EXPECT_TRUE(status().busy());
    tick();
    EXPECT_EQ(status().statusKey, "settings.update.completed");
}

TEST_F(UpdateInstallationFollowerTest, OpeningTheCardDoesNotShowAnOldEndAsNews) {
    daemon_.current = installationRecord("completed", kNew);
    follower_->refresh();
    settle();
    EXPECT_EQ(status().statusKey, "settings.update.completed") << "the first time it is news";

    // The page is built again later: the same record is no news any more.
    follower_ = makeFollower();
    follower_->refresh();
    settle();
    // The defaults store outlives the first follower and holds the transaction it showed, so the
    // new one keeps its default status.
    EXPECT_EQ(status(), UpdateInstallationFollower::Status{});

    // A state that calls for the recovery app stays until something newer replaces it.
    daemon_.current = installationRecord("recovery_failed", kNew);
    // This transaction was already shown as completed, yet it appears at both openings: the stored
    // ID does not silence a state that needs recovery.
    for (int opening = 0; opening < 2; ++opening) {
        follower_ = makeFollower();
        follower_->refresh();
        settle();
        EXPECT_EQ(status().statusKey, "settings.update.recovery_failed");
        EXPECT_TRUE(status().needsRecovery);
    }
}

TEST_F(UpdateInstallationFollowerTest, OpeningTheCardChangesNothingForOtherStatesOrNoAnswer) {
    // No installation to follow and no end to show: a retry state outside those followed, an idle
    // daemon, and no record at all. Each must leave the default status and start no polling.
    for (const std::optional<nlohmann::json>& record :
         {std::optional<nlohmann::json>(installationRecord("rollback_health_retrying", kNew)),
          std::optional<nlohmann::json>(installationRecord("idle", "")), std::optional<nlohmann::json>()}) {
        follower_ = makeFollower();
        daemon_.current = record;
        follower_->refresh();
        settle();
        EXPECT_EQ(status(), UpdateInstallationFollower::Status{});
        EXPECT_EQ(poll_.pendingCount(), 0u);
    }
}

}  // namespace
}  // namespace quillmar::testing
