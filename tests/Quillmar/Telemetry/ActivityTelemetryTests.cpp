// The usage telemetry's runtime on hand-run queues and a manual clock: what it records for
// consent, foreground, network, sleep and session changes, how it keeps the queue file, and how
// it uploads, settles, backs off and sends again what an interrupted upload left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "Quillmar/Telemetry/QuillmarActivityPrivacy.h"
#include "Quillmar/Telemetry/QuillmarActivityTelemetry.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "tests/Quillmar/Telemetry/ActivityTelemetryFakes.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using settings::ActivityUploadError;
using settings::QuillmarActivityEvent;
using settings::QuillmarActivityTelemetry;
using Event = QuillmarActivityEvent;
using Case = ActivityUploadError::Case;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// lstat() reports on the path itself instead of following a link. The mask keeps the permission
// bits and drops the file type.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class ActivityTelemetryTest : public ::testing::Test {
protected:
    ActivityTelemetryTest() { telemetry_ = make(); }

    // Each call builds a runtime over the same queues, defaults, uploader and file, so replacing
    // telemetry_ with a new one plays an app restart.
    std::unique_ptr<QuillmarActivityTelemetry> make() {
        return std::make_unique<QuillmarActivityTelemetry>(QuillmarActivityTelemetry::Environment{
            .queue = queue_,
            .mainQueue = main_,
            .defaults = defaults_,
            .uploader = uploader_,
            .systemEvents = system_,
            .queueFile = queueFile(),
            .appVersion = "1.4.2 (57)",
        });
    }

    fs::path queueFile() const { return QuillmarActivityTelemetry::defaultQueueFile(platform::HostRoot(temp_.path())); }
    fs::path inFlightFile() const { return queueFile().parent_path() / QuillmarActivityTelemetry::kInFlightFileName; }

    // Work on one queue can post to the other, so both are run until a full round does nothing.
    // The sum, unlike ||, makes sure both are run in each round.
    void settle() {
        while (queue_.runUntilIdle() + main_.runUntilIdle() > 0) {
        }
    }
    // Timers that come due may hand work to the main queue, so the queues are settled before the
    // test looks at the result.
    void advance(std::chrono::seconds by) {
        queue_.advance(by);
        settle();
    }
    void setConsent(bool on) { defaults_.setBoolean(settings::QuillmarActivityPrivacy::kCollectionEnabledKey, on); }
    // Consent on, the network as given, then the start.
    void start(bool online) {
        // Consent has to be in the defaults before start(), which records nothing without it. The
        // network state is also reported first, so the runtime starts out online.
        setConsent(true);
        if (online) telemetry_->networkStatusChanged(true);
        // The callback reads the member on each call, so a later change of foreground_ is seen
        // without a restart.
        telemetry_->start([this] { return foreground_; });
        settle();
    }
    // The notification does not say what changed. The runtime asks the callback, so the flag must
    // be set before the post.
    void setForeground(bool foreground) {
        foreground_ = foreground;
        system_.foregroundMayHaveChanged();
        settle();
    }

    std::vector<std::string> kinds() {
        std::vector<std::string> result;
        for (const auto& event : telemetry_->eventsSnapshot()) result.push_back(event.kind);
        return result;
    }
    // Stricter than the runtime's own reading: the file must exist and every record in it must be
    // readable.
    std::vector<Event> fileEvents() const {
        std::ifstream in(queueFile());
        auto json = nlohmann::json::parse(in);
        std::vector<Event> events;
        for (const auto& element : json) events.push_back(*Event::fromQueueFileJSON(element));
        return events;
    }

    // telemetry_ is declared last and so destroyed first, while the queues, defaults and fakes it
    // refers to still exist. The clock comes before the two queues that share it.
    TempDir temp_;
    platform::ManualClock clock_;
    platform::ManualQueue queue_{QuillmarActivityTelemetry::kQueueLabel, clock_};
    platform::ManualQueue main_{"main", clock_};
    platform::InMemoryDefaultsStore defaults_;
    FakeActivityUploader uploader_;
    FakeActivitySystemEvents system_;
    bool foreground_ = false;
    std::unique_ptr<QuillmarActivityTelemetry> telemetry_;
};

// Foreground and network are both favourable here, so consent is what stops the recording. Files
// left by an earlier run are deleted at start.
TEST_F(ActivityTelemetryTest, ConsentOffAtStartDeletesTheQueueAndRecordsNothing) {
    temp_.write(fs::relative(queueFile(), temp_.path()).string(), "[]");
    temp_.write(fs::relative(inFlightFile(), temp_.path()).string(), "[]");
    telemetry_->networkStatusChanged(true);
    telemetry_->start([this] { return true; });
    settle();
    EXPECT_FALSE(fs::exists(queueFile()));
    EXPECT_FALSE(fs::exists(inFlightFile()));
    EXPECT_FALSE(system_.observed());
    // A dashboard change, an hour of timers and termination are the later occasions for recording;
    // none of them may bring the queue file back.
    telemetry_->dashboardStateChanged();
    advance(3600s);
    telemetry_->terminate();
    EXPECT_TRUE(kinds().empty());
    EXPECT_FALSE(fs::exists(queueFile()));
    EXPECT_EQ(uploader_.count(), 0u);
}

// The process start comes before the foreground start, and both are in the file before any upload.
TEST_F(ActivityTelemetryTest, ConsentOnStartsASessionAndAnEpisodeAndUploadsThirtySecondsLater) {
    foreground_ = true;
    start(true);
    EXPECT_EQ(kinds(), (std::vector<std::string>{Event::kProcessStarted, Event::kForegroundStarted}));
    EXPECT_EQ(fileEvents().size(), 2u);
    // The file and its directory are open to their owner alone.
    EXPECT_EQ(modeOf(queueFile()), 0600u);
    EXPECT_EQ(modeOf(queueFile().parent_path()), 0700u);
    const auto events = telemetry_->eventsSnapshot();
    EXPECT_EQ(events[0].sequence, 1);
    EXPECT_EQ(events[1].sequence, 2);
    EXPECT_EQ(events[0].appVersion, "1.4.2 (57)");
    EXPECT_EQ(events[0].eventID.size(), 36u);
    EXPECT_EQ(events[0].eventID,
              settings::QuillmarActivityEvent::fromQueueFileJSON(events[0].queueFileJSON())->eventID);

    // Nothing goes out at 29 seconds and the batch goes at 30, which pins the delay from both
    // sides.
    advance(29s);
    EXPECT_EQ(uploader_.count(), 0u);
    advance(1s);
    ASSERT_EQ(uploader_.count(), 1u);
    EXPECT_EQ(uploader_.last().events.size(), 2u);
    // The marks are on disk before the service has answered.
    for (const auto& event : fileEvents()) EXPECT_TRUE(event.isSubmitted());

    // Accepted: both are open starts and stay, marked sent; nothing more goes out for them
    // until something new is recorded.
    uploader_.answer(std::nullopt);
    settle();
    EXPECT_EQ(kinds().size(), 2u);
    for (const auto& event : fileEvents()) EXPECT_TRUE(event.isSubmitted());
    EXPECT_EQ(uploader_.count(), 1u);
    advance(299s);
    EXPECT_EQ(uploader_.count(), 1u);
}

// The 100 seconds go into the offline summary, so the episode's end carries 0 and the time is not
// counted twice. Online, the end event carries the seconds itself, as the sleep test shows.
TEST_F(ActivityTelemetryTest, LeavingTheForegroundBooksItsSecondsThenBackgrounds) {
    foreground_ = true;
    start(false);
    advance(100s);
    setForeground(false);
    const auto events = telemetry_->eventsSnapshot();
    ASSERT_EQ(events.size(), 5u);
    // Offline: the time goes into a summary before the episode's end.
    EXPECT_EQ(events[2].kind, Event::kOfflineForegroundSummary);
    EXPECT_EQ(events[2].foregroundElapsedSeconds, 100);
    EXPECT_EQ(events[3].kind, Event::kForegroundEnded);
    EXPECT_EQ(events[3].foregroundElapsedSeconds, 0);
    EXPECT_EQ(events[4].kind, Event::kAppBackgrounded);
}

// The foreground lasts 420 seconds without a break: 400 offline, 10 online, 10 offline. A network
// change first books the seconds so far under the old state and then switches, so the four time
// events add up to 300 + 100 + 10 + 10 with nothing lost.
TEST_F(ActivityTelemetryTest, NetworkChangesBookTimeUnderTheStateItWasSpentInAndComingBackUploadsAtOnce) {
    foreground_ = true;
    start(false);
    advance(300s);  // the foreground sample while offline
    advance(100s);
    telemetry_->networkStatusChanged(true);
    settle();
    // No clock time has passed since the network came up, so this upload did not wait the usual 30
    // seconds.
    ASSERT_EQ(uploader_.count(), 1u);
    uploader_.answer(ActivityUploadError::of(Case::transportFailure));
    settle();
    // Just 20 seconds pass between the failed upload and the next one, well short of the 60-second
    // back-off.
    advance(10s);
    telemetry_->networkStatusChanged(false);
    settle();
    advance(10s);
    telemetry_->networkStatusChanged(true);
    settle();
    // The back-off (60 s) was waived by the network coming back.
    EXPECT_EQ(uploader_.count(), 2u);

    const auto events = telemetry_->eventsSnapshot();
    const std::vector<std::pair<std::string, std::int64_t>> expected = {
        {Event::kProcessStarted, 0},
        {Event::kForegroundStarted, 0},
        {Event::kOfflineForegroundSummary, 300},
        {Event::kOfflineForegroundSummary, 100},
        {Event::kForegroundHeartbeat, 10},
        {Event::kOfflineForegroundSummary, 10},
    };
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(events[i].kind, expected[i].first) << i;
        EXPECT_EQ(events[i].foregroundElapsedSeconds, expected[i].second) << i;
    }
}

// foreground_ stays true throughout, so waking opens a new episode without a foreground notice.
// Sleep ends the old one with no backgrounding event, since the app did not lose its place.
TEST_F(ActivityTelemetryTest, SleepEndsTheEpisodeWithoutBackgroundingAndWakeReopensIt) {
    foreground_ = true;
    start(true);
    advance(20s);
    system_.willSleep();
    settle();
    system_.didWake();
    settle();
    EXPECT_EQ(kinds(),
              (std::vector<std::string>{Event::kProcessStarted, Event::kForegroundStarted, Event::kForegroundEnded,
                                        Event::kSleep, Event::kWake, Event::kForegroundStarted}));
    // Online, the 20 seconds since the start are carried by the episode's end.
    EXPECT_EQ(telemetry_->eventsSnapshot()[2].foregroundElapsedSeconds, 20);
}

// The open episode is closed before the old session ends and reopened after the new one starts, so
// no episode spans two sessions. Numbering begins again at 1 in the new session.
TEST_F(ActivityTelemetryTest, ADayOfUptimeRotatesTheSessionAroundTheOpenEpisode) {
    foreground_ = true;
    start(false);
    const std::string first = telemetry_->eventsSnapshot()[0].lifecycleSessionID;
    advance(86400s);
    const auto events = telemetry_->eventsSnapshot();
    const auto ended = std::find_if(events.begin(), events.end(),
                                    [](const Event& event) { return event.kind == Event::kProcessEnded; });
    ASSERT_NE(ended, events.end());
    // Makes sure the two events after the end exist before they are read below.
    ASSERT_LT(ended + 2, events.end());
    EXPECT_EQ((ended - 1)->kind, Event::kForegroundEnded);
    EXPECT_EQ(ended->lifecycleSessionID, first);
    EXPECT_EQ((ended + 1)->kind, Event::kProcessStarted);
    EXPECT_NE((ended + 1)->lifecycleSessionID, first);
    EXPECT_EQ((ended + 1)->sequence, 1);
    EXPECT_EQ((ended + 2)->kind, Event::kForegroundStarted);
    EXPECT_EQ((ended + 2)->sequence, 2);
    // A day holds about 288 samples of 300 seconds (86400 / 300), more than the 256 events
    // allowed, so this also checks that the queue is kept within its size while the runtime runs.
    EXPECT_LE(events.size(), 256u);
}

// The app is not in the foreground, so no samples are recorded that could set off an upload of
// their own; what goes out after the first batch is a retry.
TEST_F(ActivityTelemetryTest, FailuresBackOffOneMinuteToSixHoursAndStayThere) {
    start(true);
    advance(30s);
    ASSERT_EQ(uploader_.count(), 1u);
    std::size_t expected = 1;
    // Each delay is tested one second before it ends and again at its end. 21600 seconds is six
    // hours, and its repetition shows that the last step stays in force.
    for (const std::int64_t delay : {60, 300, 900, 3600, 21600, 21600}) {
        uploader_.answer(ActivityUploadError::of(Case::transportFailure));
        settle();
        advance(std::chrono::seconds(delay - 1));
        EXPECT_EQ(uploader_.count(), expected) << "before " << delay;
        advance(1s);
        EXPECT_EQ(uploader_.count(), ++expected) << "at " << delay;
    }
}

// An answer that a repeat could not change, such as 400 or 413, is treated like success and the
// batch is done with. After the others, such as 401 or 500, the events become pending again.
TEST_F(ActivityTelemetryTest, RejectionsThatCannotSucceedSettleTheBatchOthersKeepItPending) {
    struct Outcome {
        std::optional<ActivityUploadError> error;
        bool settled;
    };
    // An absent error stands for success. 422 is among the answers that keep the batch, unlike the
    // other 4xx codes in the first group.
    const Outcome outcomes[] = {
        {std::nullopt, true},
        {ActivityUploadError::serverResponse(400, std::nullopt, std::nullopt), true},
        {ActivityUploadError::serverResponse(403, std::nullopt, std::nullopt), true},
        {ActivityUploadError::serverResponse(409, std::nullopt, std::nullopt), true},
        {ActivityUploadError::serverResponse(413, std::nullopt, std::nullopt), true},
        {ActivityUploadError::serverResponse(415, std::nullopt, std::nullopt), true},
        {ActivityUploadError::serverResponse(401, std::nullopt, std::nullopt), false},
        {ActivityUploadError::serverResponse(422, "bad", "no"), false},
        {ActivityUploadError::serverResponse(500, std::nullopt, std::nullopt), false},
        {ActivityUploadError::of(Case::invalidResponse), false},
        {ActivityUploadError::of(Case::sessionUnavailable), false},
    };
    for (const auto& outcome : outcomes) {
        const std::string label = outcome.error ? std::to_string(outcome.error->statusCode) : "success";
        // The runtime of the previous case leaves its events in the file, and they would join this
        // batch. Without the file, the batch is exactly the new session's start and the wake.
        fs::remove(queueFile());
        telemetry_ = make();
        start(true);
        system_.didWake();  // recorded and sent at once with its session start
        settle();
        // The uploader is shared by all the cases, so counts are compared with this value and not
        // with fixed numbers.
        const std::size_t before = uploader_.count();
        ASSERT_EQ(uploader_.last().events.size(), 2u) << label;
        uploader_.answer(outcome.error);
        settle();
        // The in-flight file goes with any answer, whether the batch is settled or has to be sent
        // again.
        EXPECT_FALSE(fs::exists(inFlightFile())) << label;
        const auto events = fileEvents();
        if (outcome.settled) {
            ASSERT_EQ(events.size(), 1u) << label;  // the open session start stays, sent
            EXPECT_EQ(events[0].kind, Event::kProcessStarted) << label;
            EXPECT_TRUE(events[0].isSubmitted()) << label;
        } else {
            ASSERT_EQ(events.size(), 2u) << label;
            // With the marks cleared, both events are eligible again, and the first back-off step
            // of 60 seconds applies.
            for (const auto& event : events) EXPECT_FALSE(event.isSubmitted()) << label;
            advance(59s);
            EXPECT_EQ(uploader_.count(), before) << label;
            advance(1s);
            EXPECT_EQ(uploader_.count(), before + 1) << label;
        }
    }
}

// An answer belongs to the collection period in which its batch was sent. Once consent was
// withdrawn, a late success must not touch what a new period has recorded.
TEST_F(ActivityTelemetryTest, ConsentOffDuringAnUploadCancelsItDeletesTheQueueAndIgnoresTheLateAnswer) {
    start(true);
    system_.didWake();
    settle();
    ASSERT_EQ(uploader_.count(), 1u);
    // A copy of the batch, so its completion can still be called after the runtime has cancelled
    // the upload.
    const auto inFlight = uploader_.last();
    EXPECT_TRUE(fs::exists(inFlightFile()));

    telemetry_->setCollectionEnabled(false);
    settle();
    EXPECT_TRUE(inFlight.handle->isCancelled());
    EXPECT_FALSE(fs::exists(queueFile()));
    EXPECT_FALSE(fs::exists(inFlightFile()));
    EXPECT_FALSE(system_.observed());

    // Consent is given again before the late answer arrives, so there is a new, unsent process
    // start that a wrong match could mark as submitted or remove.
    telemetry_->setCollectionEnabled(true);
    settle();
    inFlight.completion(std::nullopt);
    settle();
    EXPECT_EQ(kinds(), (std::vector<std::string>{Event::kProcessStarted}));
    EXPECT_FALSE(telemetry_->eventsSnapshot()[0].isSubmitted());
}

// Ten seconds is less than the 30-second upload delay, so the single batch comes from terminate()
// itself and not from the timer.
TEST_F(ActivityTelemetryTest, TerminationClosesTheSessionAndTriesALastUploadOnlyWhileCollecting) {
    foreground_ = true;
    start(true);
    advance(10s);
    telemetry_->terminate();
    // The queues are not run in between: terminate() must have written the closing events by the
    // time it returns, because the app may be gone right after.
    const auto events = fileEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].kind, Event::kForegroundEnded);
    EXPECT_EQ(events[2].foregroundElapsedSeconds, 10);
    EXPECT_EQ(events[3].kind, Event::kProcessEnded);
    EXPECT_EQ(uploader_.count(), 1u);

    // With consent withdrawn, a further terminate() has no session to close and must not write the
    // file anew.
    telemetry_->setCollectionEnabled(false);
    settle();
    telemetry_->terminate();
    EXPECT_FALSE(fs::exists(queueFile()));
}

// Goes through three runs over one queue file: the first is cut short, the second sends its batch
// again and gets an answer, the third must leave those events alone.
TEST_F(ActivityTelemetryTest, ABatchCutShortByTheAppsEndIsSentAgainOnceAndNotAfterItIsTaken) {
    start(true);
    system_.didWake();
    settle();
    const auto cutShort = uploader_.last().eventIDs();
    ASSERT_EQ(cutShort.size(), 2u);
    // Destroyed without terminate(), so no process end is recorded and the batch stays unanswered,
    // with its marks already in the file.
    telemetry_.reset();  // the app ends before the service answers
    for (const auto& event : fileEvents()) EXPECT_TRUE(event.isSubmitted());

    telemetry_ = make();
    start(true);
    advance(30s);
    const auto resent = uploader_.last().eventIDs();
    // The second batch also carries the new run's own start, so this checks that the old IDs are
    // in it and not that the two lists are equal.
    for (const auto& id : cutShort) EXPECT_NE(std::find(resent.begin(), resent.end(), id), resent.end()) << id;
    uploader_.answer(std::nullopt);
    settle();

    // Taken: the next start sends only what is new.
    telemetry_ = make();
    const std::size_t before = uploader_.count();
    start(true);
    advance(30s);
    ASSERT_EQ(uploader_.count(), before + 1);
    const auto next = uploader_.last().eventIDs();
    // The single event is the third run's own process start.
    ASSERT_EQ(next.size(), 1u);
    for (const auto& id : resent) EXPECT_EQ(std::find(next.begin(), next.end(), id), next.end()) << id;
}

TEST_F(ActivityTelemetryTest, AQueueFileKeepsItsGoodRecordsAndAnOversizedOneIsNotRead) {
    // The time is cut to whole seconds because the event is compared in full after passing through
    // the file, which holds no fractions.
    Event old{.eventID = "11111111-1111-4111-8111-111111111111",
              .lifecycleSessionID = "22222222-2222-4222-8222-222222222222",
              .kind = Event::kProcessStarted,
              .occurredAt = std::chrono::floor<std::chrono::seconds>(clock_.now()) - 1h,
              .sequence = 1,
              .appVersion = "1.0",
              .foregroundElapsedSeconds = 0,
              .wasSubmitted = std::nullopt};
    auto wake = old;
    wake.eventID = "33333333-3333-4333-8333-333333333333";
    wake.kind = Event::kWake;
    wake.sequence = 2;
    auto broken = wake.queueFileJSON();
    broken["occurred_at"] = "2027-01-15T08:00:00.250Z";
    // Two good records with a fractional time and a bare number between them. The bad ones are
    // skipped one by one, so the good pair keeps its order and the new process start makes three.
    const nlohmann::json file = {old.queueFileJSON(), broken, 7, wake.queueFileJSON()};
    const auto relative = fs::relative(queueFile(), temp_.path()).string();
    temp_.write(relative, file.dump());
    start(false);
    const auto events = telemetry_->eventsSnapshot();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], old);
    EXPECT_EQ(events[1], wake);
    EXPECT_EQ(events[2].kind, Event::kProcessStarted);

    // Withdrawing consent deletes the file and giving it again loads the file anew, so the
    // oversized one can be put in place between the two.
    telemetry_->setCollectionEnabled(false);
    settle();
    // Spaces between brackets are valid JSON, here two bytes over the limit, so the file's size is
    // what counts against it and not its syntax.
    temp_.write(relative, "[" + std::string(QuillmarActivityTelemetry::kMaximumQueueFileBytes, ' ') + "]");
    telemetry_->setCollectionEnabled(true);
    settle();
    EXPECT_EQ(kinds(), (std::vector<std::string>{Event::kProcessStarted}));
}

}  // namespace
}  // namespace quillmar::testing
