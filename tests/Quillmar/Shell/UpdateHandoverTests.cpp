/*
 * Drives UpdateHandover without real time, windows or a daemon. A test scripts the daemon's
 * replies and the waiting candidate, calls the subject, then lets runAll work through two manual
 * queues that share one clock. What the subject did is read back from the presenter's records, the
 * acknowledged ids, the counters and the in-memory defaults. Several subjects can be made in one
 * test; they share all of this state, which is how a later launch of the app is played.
 */
#include "Quillmar/Shell/UpdateHandover.h"

#include <gtest/gtest.h>

#include "platform/core/ManualQueue.h"

namespace quillmar::shell {
namespace {

using json = nlohmann::json;

// Stores the callbacks instead of calling them, so the test decides when a sheet closes or a
// prompt is answered. A newer sheet replaces the stored callback. Calling one before its sheet was
// shown would throw, so check the recorded count first.
class RecordingPresenter final : public UpdateHandover::Presenter {
public:
    void showDashboardWindow() override { ++windowShown; }
    bool canPresentSheet() const override { return sheetPossible; }
    void showReleaseNotes(const std::string& title, const std::string& text, const std::string& closeLabel,
                          std::function<void()> onClosed) override {
        notes.push_back(title + "|" + text + "|" + closeLabel);
        closeNotes = std::move(onClosed);
    }
    void showUpdatePrompt(const std::string& title, const std::string& text, const std::string&, const std::string&,
                          std::function<void(bool)> onResponse) override {
        // The two button labels are not recorded, so these tests cannot notice a change in them.
        prompts.push_back(title + "|" + text);
        answerPrompt = std::move(onResponse);
    }

    int windowShown = 0;
    bool sheetPossible = true;
    std::vector<std::string> notes;
    std::vector<std::string> prompts;
    std::function<void()> closeNotes;
    std::function<void(bool)> answerPrompt;
};

// The versions equal those that handover() passes in, so a reply counts as matching unless a test
// alters a field.
json state(const std::string& phase) {
    return {
        {"transaction_id", "tx-1"}, {"state", phase}, {"expected_version", "1.2.0"}, {"expected_bundle_version", "42"}};
}

class UpdateHandoverTest : public ::testing::Test {
public:
    // The callbacks capture the fixture, so the returned object must not outlive the test. Each
    // call gives a fresh subject over the same presenter and defaults.
    std::unique_ptr<UpdateHandover> handover(bool backgroundStatusOnly = false) {
        UpdateHandover::Daemon daemon{[this]() -> std::optional<json> {
                                          ++reads;
                                          if (replies.empty()) return std::nullopt;
                                          auto reply = replies.front();
                                          // The last reply stays and repeats: with A and B
                                          // scripted, the reads give A, B, B and so on. With
                                          // nothing scripted each read yields nullopt, yet is
                                          // still counted.
                                          if (replies.size() > 1) replies.erase(replies.begin());
                                          return reply;
                                      },
                                      [this](const std::string& id) { acknowledged.push_back(id); }};
        AppLaunchOptions launch;
        launch.backgroundStatusOnly = backgroundStatusOnly;
        UpdateHandover::ReleaseNotes notes{"1.2.0", "42", [](const std::string& lang) {
                                               return std::optional<UpdateHandover::LocalizedNotes>(
                                                   {lang == "ko" ? "새 기능" : "What's new", {"Faster", "Safer"}});
                                           }};
        return std::make_unique<UpdateHandover>(
            UpdateHandover::Environment{main_,
                                        work_,
                                        daemon,
                                        presenter_,
                                        defaults_,
                                        {"1.2.0", "42"},
                                        launch,
                                        [notes] { return notes; },
                                        [] { return std::string("en"); },
                                        [this] { ++capabilityRefreshes; },
                                        [this]() -> std::optional<UpdateHandover::Candidate> {
                                            // Taking the candidate empties it, so a second request
                                            // gets nullopt unless the test sets a new one.
                                            if (!candidate) return std::nullopt;
                                            auto taken = candidate;
                                            candidate.reset();
                                            return taken;
                                        },
                                        [this] { ++installRequests; }});
    }

    // Work can hop between the queues, hence three rounds of draining both before time moves. The
    // span then passes in steps of one second, giving the main queue a turn after each; a single
    // long jump would not. With the default span, no time passes at all.
    void runAll(std::chrono::seconds span = std::chrono::seconds(0)) {
        for (int i = 0; i < 3; ++i) {
            main_.runUntilIdle();
            work_.runUntilIdle();
        }
        if (span.count() > 0) {
            for (int s = 0; s < span.count(); ++s) {
                work_.advance(std::chrono::seconds(1));
                main_.runUntilIdle();
            }
        }
        main_.runUntilIdle();
    }

    // Declared ahead of the queues because they are constructed from it, and so destroyed after
    // them.
    platform::ManualClock clock_;
    platform::ManualQueue main_{"main", clock_};
    platform::ManualQueue work_{"work", clock_};
    RecordingPresenter presenter_;
    platform::InMemoryDefaultsStore defaults_;
    std::vector<json> replies;
    std::vector<std::string> acknowledged;
    int reads = 0;
    int capabilityRefreshes = 0;
    int installRequests = 0;
    std::optional<UpdateHandover::Candidate> candidate;
};

// Two verified replies give two acknowledgements with the same id; the completed one adds none,
// but brings the capability refresh and the notes.
TEST_F(UpdateHandoverTest, AcknowledgesWhileVerifiedThenShowsTheNotesOnceWhenCompleted) {
    replies = {state("postinstall_verified"), state("postinstall_verified"), state("completed")};
    auto subject = handover();
    subject->acknowledgePendingUpdateRelaunch();
    runAll(std::chrono::seconds(5));
    EXPECT_EQ(acknowledged, (std::vector<std::string>{"tx-1", "tx-1"}));
    EXPECT_EQ(capabilityRefreshes, 1);
    ASSERT_EQ(presenter_.notes.size(), 1u);
    EXPECT_EQ(presenter_.notes[0], "What's new|1.2.0 (42)\n\n\u2022 Faster\n\u2022 Safer|Close");
    // The stored value is the bundle version, not "1.2.0", and it is there before the notes are
    // closed.
    EXPECT_EQ(defaults_.string(UpdateHandover::kLastPresentedBuildKey), "42");
    // The completed reply keeps repeating, so a poll that went on would raise this count.
    const int readsWhenDone = reads;
    runAll(std::chrono::seconds(5));
    EXPECT_EQ(reads, readsWhenDone) << "the poll ends once the transaction completed";

    // The same build again: no notes.
    presenter_.closeNotes();
    // The new subject reads "completed" again, but finds build 42 already stored in the shared
    // defaults.
    auto second = handover();
    second->acknowledgePendingUpdateRelaunch();
    runAll(std::chrono::seconds(2));
    EXPECT_EQ(presenter_.notes.size(), 1u);
}

// Without scripted replies each read gives nullopt, which does not end the poll, so only the limit
// stops it. The 120 seconds leave time to spare beyond that limit.
TEST_F(UpdateHandoverTest, TheAcknowledgementPollEndsAfterNinetyPollsOrATerminalFailure) {
    auto subject = handover();
    subject->acknowledgePendingUpdateRelaunch();
    runAll(std::chrono::seconds(120));
    EXPECT_EQ(reads, UpdateHandover::kAcknowledgementPolls);

    // The counter is shared with the first subject, whose poll has already ended, so it is cleared
    // before the second one starts.
    reads = 0;
    replies = {state("rolled_back")};
    auto failed = handover();
    failed->acknowledgePendingUpdateRelaunch();
    runAll(std::chrono::seconds(10));
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(presenter_.notes.empty());
}

TEST_F(UpdateHandoverTest, ALoginStartWaitsForTheUserToOpenTheWindow) {
    replies = {state("completed")};
    auto subject = handover(/*backgroundStatusOnly=*/true);
    subject->acknowledgePendingUpdateRelaunch();
    runAll(std::chrono::seconds(2));
    EXPECT_TRUE(presenter_.notes.empty());
    // No time needs to pass after this call: draining the queues is enough for the notes to
    // appear.
    subject->refreshCompletedUpdateReleaseNotesAfterUserOpen();
    runAll();
    EXPECT_EQ(presenter_.notes.size(), 1u);
}

TEST_F(UpdateHandoverTest, MismatchedBuildsShowNothingAndStoreNothing) {
    // One field is wrong per pass: first "other" with bundle 42, then 1.2.0 with "other". A check
    // of just one of the two would let a pass through.
    for (const char* key : {"expected_version", "expected_bundle_version"}) {
        auto reply = state("completed");
        reply[key] = "other";
        replies = {reply};
        auto subject = handover();
        subject->acknowledgePendingUpdateRelaunch();
        runAll(std::chrono::seconds(1));
    }
    EXPECT_TRUE(presenter_.notes.empty());
    EXPECT_FALSE(defaults_.contains(UpdateHandover::kLastPresentedBuildKey));
}

TEST_F(UpdateHandoverTest, TheUpdatePromptWaitsForTheNotesAndForAFreeWindow) {
    replies = {state("completed")};
    candidate = UpdateHandover::Candidate{"1.3.0", "50"};
    auto subject = handover();
    subject->acknowledgePendingUpdateRelaunch();
    runAll(std::chrono::seconds(1));
    ASSERT_EQ(presenter_.notes.size(), 1u);
    subject->presentStartupUpdateIfReady();
    EXPECT_TRUE(presenter_.prompts.empty()) << "not while the notes are on screen";

    // Set before the notes close, so that a prompt attempted by the closing itself already finds
    // the window taken.
    presenter_.sheetPossible = false;
    presenter_.closeNotes();
    EXPECT_TRUE(presenter_.prompts.empty()) << "not while the window has a sheet";
    presenter_.sheetPossible = true;
    // Freeing the window is not enough by itself; this call tells the subject to try again.
    subject->dashboardSheetDidEnd();
    runAll();
    ASSERT_EQ(presenter_.prompts.size(), 1u);
    EXPECT_NE(presenter_.prompts[0].find("1.2.0 (42)"), std::string::npos);
    EXPECT_NE(presenter_.prompts[0].find("1.3.0 (50)"), std::string::npos);

    // False declines the offer, so no install may be requested. The candidate was emptied when it
    // was taken, and the later call has nothing new to show.
    presenter_.answerPrompt(false);
    runAll();
    subject->presentStartupUpdateIfReady();
    EXPECT_EQ(presenter_.prompts.size(), 1u) << "a candidate is offered once";
    EXPECT_EQ(installRequests, 0);
}

}  // namespace
}  // namespace quillmar::shell
