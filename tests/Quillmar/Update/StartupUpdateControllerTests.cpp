/*
 * Checks the update check made once at startup, from the fetch to the offer and the user's request
 * to install. The fixture keeps the fetch's completion, so a test decides when the answer arrives
 * and can let an update begin before it. Answers are followed by a run of the main queue, which
 * the test drives by hand, so no test has to wait.
 */
#include <gtest/gtest.h>

#include "Quillmar/Update/QuillmarStartupUpdateController.h"
#include "platform/core/ManualQueue.h"

namespace quillmar::testing {
namespace {

using settings::QuillmarReleaseManifest;
using settings::QuillmarStartupUpdateController;
using settings::QuillmarUpdateService;
using settings::UpdateFailure;

QuillmarReleaseManifest release(const std::string& version) {
    QuillmarReleaseManifest manifest;
    manifest.version = version;
    manifest.bundleVersion = "1";
    return manifest;
}

class StartupUpdateControllerTest : public ::testing::Test {
protected:
    // A fetch whose answer the test gives later, as often as it likes.
    QuillmarStartupUpdateController::Fetch fetch() {
        return [this](QuillmarUpdateService::ManifestCompletion completion) {
            ++fetches_;
            // Each fetch replaces the stored completion, so answer() speaks to the controller that
            // checked last.
            answer_ = std::move(completion);
        };
    }
    void check() {
        controller_.checkOnce(
            fetch(), [](const QuillmarReleaseManifest& m) { return m.version != "1.0"; }, [this] { ++readyCalls_; });
    }
    void answer(QuillmarUpdateService::ManifestResult result) {
        // The completion stays in place after the call, which lets a test answer twice. Running
        // the queue then lets work posted there finish before the test looks at the outcome.
        answer_(std::move(result));
        main_.runUntilIdle();
    }

    // The order matters: the queue is built on the clock and the controller on the queue, so each
    // comes after what it uses and is destroyed before it.
    platform::ManualClock clock_;
    platform::ManualQueue main_{"main", clock_};
    QuillmarStartupUpdateController controller_{main_};
    QuillmarUpdateService::ManifestCompletion answer_;
    int fetches_ = 0;
    int readyCalls_ = 0;
};

TEST_F(StartupUpdateControllerTest, ANewerReleaseIsOfferedOnceAndOnlyOnce) {
    check();
    answer(release("2.0"));
    EXPECT_EQ(readyCalls_, 1);
    EXPECT_EQ(controller_.takeCandidate(), release("2.0"));
    EXPECT_FALSE(controller_.takeCandidate()) << "handed out once";

    answer(release("3.0"));  // a second result is ignored
    EXPECT_EQ(readyCalls_, 1);
    check();  // and so is a second check
    EXPECT_EQ(fetches_, 1);
}

TEST_F(StartupUpdateControllerTest, NothingIsOfferedOnAFailureAnOldReleaseOrWhileUpdating) {
    check();
    answer(UpdateFailure(shared::UpdateDownloadError::downloadFailed));
    EXPECT_EQ(readyCalls_, 0);
    EXPECT_FALSE(controller_.takeCandidate());
    check();
    EXPECT_EQ(fetches_, 1) << "not even after a failure is there a second check";

    QuillmarStartupUpdateController same(main_);
    same.checkOnce(
        fetch(), [](const QuillmarReleaseManifest&) { return false; }, [this] { ++readyCalls_; });
    answer(release("1.0"));
    EXPECT_FALSE(same.takeCandidate());

    QuillmarStartupUpdateController busy(main_);
    // The filter accepts any release here, so only the running update can be the reason that
    // nothing is offered.
    busy.checkOnce(
        fetch(), [](const QuillmarReleaseManifest&) { return true; }, [this] { ++readyCalls_; });
    busy.setIsUpdating(true);
    answer(release("2.0"));
    // Ended before the candidate is asked for, so that the flag itself is not what hides it.
    busy.setIsUpdating(false);
    EXPECT_FALSE(busy.takeCandidate()) << "a result while an update ran leaves no candidate";
    EXPECT_EQ(readyCalls_, 0);
}

TEST_F(StartupUpdateControllerTest, AnUpdateStartedBeforeThePromptDropsTheOffer) {
    check();
    answer(release("2.0"));
    controller_.setIsUpdating(true);
    EXPECT_FALSE(controller_.takeCandidate());
    controller_.setIsUpdating(false);
    EXPECT_FALSE(controller_.takeCandidate()) << "the candidate was cleared, not hidden";
}

TEST_F(StartupUpdateControllerTest, AnAcceptedPromptIsOneRequestTakenOnceWhenNoUpdateRuns) {
    std::vector<bool> announced;
    // Hears changes only: the initial false is not announced, and the second request leaves the
    // value at true, so one entry is recorded.
    auto subscription = controller_.installationRequested().subscribe([&](const bool& v) { announced.push_back(v); });
    controller_.requestInstallation();
    controller_.requestInstallation();
    EXPECT_EQ(announced, std::vector<bool>{true});
    EXPECT_FALSE(controller_.takeCandidate()) << "no offer while a request waits";

    controller_.setIsUpdating(true);
    EXPECT_FALSE(controller_.consumeInstallationRequest());
    EXPECT_TRUE(controller_.installationRequested().value()) << "the request waits for the update to end";
    controller_.setIsUpdating(false);
    EXPECT_TRUE(controller_.consumeInstallationRequest());
    EXPECT_FALSE(controller_.consumeInstallationRequest());

    // The last request was consumed above, so the value starts at false and would show a new
    // request.
    controller_.setIsUpdating(true);
    controller_.requestInstallation();
    EXPECT_FALSE(controller_.installationRequested().value()) << "no request while an update runs";
}

}  // namespace
}  // namespace quillmar::testing
