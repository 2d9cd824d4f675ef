// The activity queue's rules: its two JSON forms, the open starts that must survive, pruning
// by age and by size, and the choice of the next upload batch.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Quillmar/Telemetry/QuillmarActivityEvent.h"
#include "Quillmar/Telemetry/QuillmarActivityQueuePolicy.h"
#include "Quillmar/Telemetry/QuillmarActivityTelemetry.h"

namespace quillmar::testing {
namespace {

using settings::QuillmarActivityEvent;
using QueuePolicy = settings::QuillmarActivityQueuePolicy;
using Event = QuillmarActivityEvent;
using Queue = QueuePolicy::Queue;
using namespace std::chrono_literals;

// This is 2027-01-15T08:00:00Z, as the expected texts below spell out. It falls on a whole second,
// so a time cut to whole seconds can be compared with it directly.
const platform::Clock::WallTime kNow{std::chrono::seconds(1'800'000'000)};

// Builds one session's events in order, numbering them and giving each a readable ID.
class SessionBuilder {
public:
    // The builder holds a reference to the queue, so the queue must outlive it. Several builders
    // may append to one queue, which is how the tests below mix sessions; each keeps its own
    // numbering.
    SessionBuilder(Queue& queue, std::string session) : queue_(queue), session_(std::move(session)) {}

    // The counter rises before the event is made, so the first event of session "s" has sequence 1
    // and ID "s-1", one more than its index in a queue of its own. A false `submitted` leaves the
    // flag absent instead of storing false, the same as an event that has not been sent. The
    // builder returns itself so calls can be chained.
    SessionBuilder& add(const std::string& kind, platform::Clock::WallTime at = kNow, std::int64_t elapsed = 0,
                        bool submitted = false) {
        ++sequence_;
        queue_.push_back(Event{
            .eventID = session_ + "-" + std::to_string(sequence_),
            .lifecycleSessionID = session_,
            .kind = kind,
            .occurredAt = at,
            .sequence = sequence_,
            .appVersion = "1.0 (1)",
            .foregroundElapsedSeconds = elapsed,
            .wasSubmitted = submitted ? std::optional<bool>(true) : std::nullopt,
        });
        return *this;
    }
    std::string id(int sequence) const { return session_ + "-" + std::to_string(sequence); }

private:
    Queue& queue_;
    std::string session_;
    std::int64_t sequence_ = 0;
};

// Queue order is kept, so comparing the result checks both which events survived and how they are
// ordered.
std::vector<std::string> ids(const Queue& queue) {
    std::vector<std::string> result;
    for (const auto& event : queue) result.push_back(event.eventID);
    return result;
}

bool contains(const Queue& queue, const std::string& id) {
    return std::any_of(queue.begin(), queue.end(), [&](const Event& event) { return event.eventID == id; });
}

// Follows one event through both forms. The file form drops the 750 ms, so the event read back
// equals kNow and not the time that went in; the request body keeps the milliseconds but leaves
// out the submitted flag.
TEST(ActivityEventForms, QueueFileFormKeepsWholeSecondsAndOnlyAPresentSubmittedFlag) {
    Event event{.eventID = "e",
                .lifecycleSessionID = "s",
                .kind = Event::kWake,
                .occurredAt = kNow + 750ms,
                .sequence = 3,
                .appVersion = "1.4.2 (57)",
                .foregroundElapsedSeconds = 0,
                .wasSubmitted = std::nullopt};
    auto json = event.queueFileJSON();
    // Seven keys for eight fields: an absent flag is left out, not written as null.
    EXPECT_EQ(json.size(), 7u);
    EXPECT_EQ(json["occurred_at"], "2027-01-15T08:00:00Z");
    auto read = Event::fromQueueFileJSON(json);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->occurredAt, kNow);

    event.wasSubmitted = true;
    EXPECT_EQ(event.queueFileJSON()["wasSubmitted"], true);
    // A stored false is accepted on reading and means the same as no flag.
    json["wasSubmitted"] = false;
    EXPECT_FALSE(Event::fromQueueFileJSON(json)->isSubmitted());

    // The flag is set on the event by now, yet the body still has seven keys: the mark is for the
    // queue file and is not sent to the service.
    auto body = settings::QuillmarActivityTelemetry::requestBody(event);
    EXPECT_EQ(body.size(), 7u);
    EXPECT_FALSE(body.contains("wasSubmitted"));
    EXPECT_EQ(body["occurred_at"], "2027-01-15T08:00:00.750Z");
}

TEST(ActivityEventForms, RecordsThatBreakTheFileFormAreRefused) {
    const auto good = Event{.eventID = "e",
                            .lifecycleSessionID = "s",
                            .kind = "sleep",
                            .occurredAt = kNow,
                            .sequence = 1,
                            .appVersion = "v",
                            .foregroundElapsedSeconds = 0,
                            .wasSubmitted = std::nullopt}
                          .queueFileJSON();
    // A case pairs a label for the failure message with a change that spoils the record in one
    // way.
    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> damage;
    };
    const Case cases[] = {
        {"fractional seconds", [](auto& j) { j["occurred_at"] = "2027-01-15T08:00:00.5Z"; }},
        {"an offset", [](auto& j) { j["occurred_at"] = "2027-01-15T09:00:00+01:00"; }},
        {"a missing key", [](auto& j) { j.erase("kind"); }},
        {"a text sequence", [](auto& j) { j["sequence"] = "1"; }},
        {"a fractional number", [](auto& j) { j["foreground_elapsed_seconds"] = 1.5; }},
        {"a text flag", [](auto& j) { j["wasSubmitted"] = "yes"; }},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so the refusal is due to that one change and not to an
        // earlier one.
        auto json = good;
        c.damage(json);
        EXPECT_FALSE(Event::fromQueueFileJSON(json)) << c.what;
    }
    // Unknown keys are tolerated. This also shows that the undamaged record is readable, so the
    // refusals above do come from the damage.
    auto extra = good;
    extra["unknown"] = 1;
    EXPECT_TRUE(Event::fromQueueFileJSON(extra));
}

// Not-a-number and infinity give 0, while a huge finite value such as 1e300 is capped at 900.
// Halves round up (2.5 gives 3), and the cap holds after rounding: 900.6 would round to 901 but
// gives 900.
TEST(ActivityQueuePolicy, BoundedElapsedSecondsRoundsAndCaps) {
    const std::pair<double, std::int64_t> cases[] = {
        {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), 0},
        {-5, 0},           {0, 0},
        {0.4, 0},          {2.5, 3},
        {900.4, 900},      {900.6, 900},
        {1e300, 900},
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(QueuePolicy::boundedElapsedSeconds(seconds), expected) << seconds;
}

// Eight days is past the age limit, so a-3 goes. a-1 and a-2 are just as old but stay, because
// session "a" still has a recent event and neither its process nor its foreground episode has
// ended. Session "old" has no end event either, but nothing recent, so both of its events go.
TEST(ActivityQueuePolicy, OpenStartsOfALiveSessionSurviveAge) {
    Queue queue;
    SessionBuilder a(queue, "a");
    a.add(Event::kProcessStarted, kNow - 8 * 24h)
        .add(Event::kForegroundStarted, kNow - 8 * 24h)
        .add(Event::kForegroundHeartbeat, kNow - 8 * 24h, 300)
        .add(Event::kForegroundHeartbeat, kNow, 300);
    SessionBuilder old(queue, "old");
    old.add(Event::kProcessStarted, kNow - 9 * 24h).add(Event::kWake, kNow - 9 * 24h);
    QueuePolicy::prune(queue, kNow);
    EXPECT_EQ(ids(queue), (std::vector<std::string>{"a-1", "a-2", "a-4"}));

    // Once the episode is closed its start may go by age; the open process start stays.
    Queue closed;
    // The sleep event closes the episode without a separate foreground end, so b-2 and b-3 both go
    // by age. No process end was recorded, so b-1 stays for the recent b-4.
    SessionBuilder b(closed, "b");
    b.add(Event::kProcessStarted, kNow - 8 * 24h)
        .add(Event::kForegroundStarted, kNow - 8 * 24h)
        .add(Event::kSleep, kNow - 8 * 24h)
        .add(Event::kWake, kNow);
    QueuePolicy::prune(closed, kNow);
    EXPECT_EQ(ids(closed), (std::vector<std::string>{"b-1", "b-4"}));
}

// The two queues differ in a single second of heartbeat time, which decides between merging and
// dropping. Either way the queue shrinks by one event, from 257 to the limit of 256.
TEST(ActivityQueuePolicy, SizeRulesMergeAdjacentHeartbeatsWithinTheCapOrDropTheFirstSample) {
    // Two starts and two heartbeats, then wakes up to 257 events, one more than the limit. The
    // events are all recent, so pruning can act on size but not on age.
    const auto build = [](std::int64_t second) {
        Queue queue;
        SessionBuilder s(queue, "s");
        s.add(Event::kProcessStarted).add(Event::kForegroundStarted);
        s.add(Event::kForegroundHeartbeat, kNow, 400).add(Event::kForegroundHeartbeat, kNow + 1s, second);
        while (queue.size() < 257) s.add(Event::kWake);
        return queue;
    };
    // 400 + 500 is exactly the cap of 900, so the samples still fit into one event.
    auto merged = build(500);
    QueuePolicy::prune(merged, kNow + 1s);
    ASSERT_EQ(merged.size(), 256u);
    // The summary takes the place of the first sample at index 2, with the sequence and time of
    // the later one. Its ID is new, so it cannot be taken for either of the events it replaces.
    EXPECT_EQ(merged[2].kind, Event::kForegroundSummary);
    EXPECT_EQ(merged[2].foregroundElapsedSeconds, 900);
    EXPECT_EQ(merged[2].sequence, 4);
    EXPECT_EQ(merged[2].occurredAt, kNow + 1s);
    EXPECT_NE(merged[2].eventID, "s-3");
    EXPECT_NE(merged[2].eventID, "s-4");

    // 400 + 501 is 901, one over the cap, so no merge is possible. The older sample s-3 is given
    // up and s-4 stays as it was.
    auto dropped = build(501);
    QueuePolicy::prune(dropped, kNow + 1s);
    ASSERT_EQ(dropped.size(), 256u);
    EXPECT_FALSE(contains(dropped, "s-3"));
    EXPECT_TRUE(contains(dropped, "s-4"));
}

// The second argument is the kind to look for and the third is the kind the merged event gets. A
// submitted sample must stay whole because it may already be on its way: s-1 is passed over, and
// s-2 and s-3 become one event of 200 seconds.
TEST(ActivityQueuePolicy, MergingSkipsSubmittedSamplesAndKeepsOfflineSummariesTheirKind) {
    Queue queue;
    SessionBuilder s(queue, "s");
    s.add(Event::kForegroundHeartbeat, kNow, 100, true)
        .add(Event::kForegroundHeartbeat, kNow, 100)
        .add(Event::kForegroundHeartbeat, kNow, 100);
    EXPECT_TRUE(QueuePolicy::coalesceOldestSamples(queue, Event::kForegroundHeartbeat, Event::kForegroundSummary));
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].eventID, "s-1");
    EXPECT_EQ(queue[1].foregroundElapsedSeconds, 200);

    // Offline time passes the same kind twice, so 10 + 20 becomes an offline summary of 30 seconds
    // and stays distinct from time spent online.
    Queue offline;
    SessionBuilder o(offline, "o");
    o.add(Event::kOfflineForegroundSummary, kNow, 10).add(Event::kOfflineForegroundSummary, kNow, 20);
    EXPECT_TRUE(QueuePolicy::coalesceOldestSamples(offline, Event::kOfflineForegroundSummary,
                                                   Event::kOfflineForegroundSummary));
    EXPECT_EQ(offline[0].kind, Event::kOfflineForegroundSummary);
    EXPECT_EQ(offline[0].foregroundElapsedSeconds, 30);
}

// The removal steps look for the oldest candidate, but one submitted event protects the whole
// episode or session around it.
TEST(ActivityQueuePolicy, EpisodesAndSessionsGoOldestFirstUnlessTheyHoldASubmittedEvent) {
    Queue queue;
    SessionBuilder s(queue, "s");
    s.add(Event::kProcessStarted)
        .add(Event::kForegroundStarted)
        .add(Event::kForegroundEnded, kNow, 0, true)
        .add(Event::kForegroundStarted)
        .add(Event::kAppBackgrounded);
    // The first episode, s-2 and s-3, is older but its end is submitted, so it is passed over. The
    // second, closed by the backgrounding event, goes as a unit: s-4 and s-5.
    EXPECT_TRUE(QueuePolicy::removeOldestCompletedForegroundEpisode(queue));
    EXPECT_EQ(ids(queue), (std::vector<std::string>{"s-1", "s-2", "s-3"}));

    Queue sessions;
    SessionBuilder open(sessions, "open");
    open.add(Event::kProcessStarted);
    SessionBuilder sent(sessions, "sent");
    sent.add(Event::kProcessStarted).add(Event::kProcessEnded, kNow, 0, true);
    SessionBuilder done(sessions, "done");
    done.add(Event::kProcessStarted, kNow + 1s).add(Event::kProcessEnded, kNow + 1s);
    // "open" has no process end and "sent" holds a submitted event, so "done" is taken although it
    // is the newest.
    EXPECT_TRUE(QueuePolicy::removeOldestCompletedLifecycleSession(sessions));
    EXPECT_EQ(ids(sessions), (std::vector<std::string>{"open-1", "sent-1", "sent-2"}));
    // False reports that no session qualified. The queue is left with an unfinished session and a
    // protected one.
    EXPECT_FALSE(QueuePolicy::removeOldestCompletedLifecycleSession(sessions));
    // The open one is older than the newest session and holds nothing submitted.
    EXPECT_TRUE(QueuePolicy::removeOldestSupersededLifecycleSession(sessions));
    EXPECT_EQ(ids(sessions), (std::vector<std::string>{"sent-1", "sent-2"}));
    // "sent" is now the newest session and also holds a submitted event, so nothing can be
    // removed.
    EXPECT_FALSE(QueuePolicy::removeOldestSupersededLifecycleSession(sessions));
}

// 257 submitted events in a single open session leave the gentler rules nothing to take. The size
// limit still holds, at the price of the session's own start, s-1.
TEST(ActivityQueuePolicy, WithOneSessionLeftTheFirstEventGoesEvenWhenSubmitted) {
    Queue queue;
    SessionBuilder s(queue, "s");
    s.add(Event::kProcessStarted, kNow, 0, true);
    for (int i = 0; i < 256; ++i) s.add(Event::kWake, kNow, 0, true);
    QueuePolicy::prune(queue, kNow);
    EXPECT_EQ(queue.size(), 256u);
    EXPECT_FALSE(contains(queue, "s-1"));
}

// What an event needs depends on its place in the session. s-3 ends the open episode and needs
// both starts; s-5 comes after that end and needs the process start alone.
TEST(ActivityQueuePolicy, PrerequisitesAreTheSessionStartAndTheStillOpenForegroundStart) {
    Queue queue;
    SessionBuilder s(queue, "s");
    s.add(Event::kProcessStarted)
        .add(Event::kForegroundStarted)
        .add(Event::kForegroundEnded)
        .add(Event::kSleep)
        .add(Event::kWake)
        .add(Event::kProcessEnded)
        .add(Event::kWake);
    EXPECT_EQ(ids(QueuePolicy::uploadPrerequisites(queue[2], queue)), (std::vector<std::string>{"s-1", "s-2"}));
    EXPECT_EQ(ids(QueuePolicy::uploadPrerequisites(queue[4], queue)), (std::vector<std::string>{"s-1"}));
    // A recorded process end does not lift the need for the session's start.
    EXPECT_EQ(ids(QueuePolicy::uploadPrerequisites(queue[6], queue)), (std::vector<std::string>{"s-1"}));
    // The start itself depends on nothing, so it does not list itself.
    EXPECT_TRUE(QueuePolicy::uploadPrerequisites(queue[0], queue).empty());
}

// Both starts are already submitted, but the first pending heartbeat, s-3, brings them along
// again. With them the batch takes three places, and s-4 to s-32 fill the other 29 of the 32.
TEST(ActivityQueuePolicy, UploadBatchAddsMissingPrerequisitesAndStopsAtTheFirstMisfit) {
    Queue queue;
    SessionBuilder s(queue, "s");
    s.add(Event::kProcessStarted, kNow, 0, true).add(Event::kForegroundStarted, kNow, 0, true);
    for (int i = 0; i < 40; ++i) s.add(Event::kForegroundHeartbeat, kNow, 300);
    auto batch = QueuePolicy::uploadBatch(queue, 32);
    ASSERT_EQ(batch.size(), 32u);
    // The event that asks comes first and its prerequisites follow, so a batch is not in sequence
    // order.
    EXPECT_EQ(ids(batch)[0], "s-3");
    EXPECT_EQ(ids(batch)[1], "s-1");
    EXPECT_EQ(ids(batch)[2], "s-2");
    EXPECT_EQ(ids(batch)[3], "s-4");  // its prerequisites are in already
    EXPECT_TRUE(QueuePolicy::uploadBatch(queue, 0).empty());
    EXPECT_TRUE(QueuePolicy::uploadBatch(queue, 2).empty());  // the first needs three places

    // The mark is cleared for the IDs given and no others: s-1 is pending again while s-2 stays
    // submitted.
    const auto restored = QueuePolicy::restoringPendingState(queue, {"s-1"});
    EXPECT_FALSE(restored[0].isSubmitted());
    EXPECT_TRUE(restored[1].isSubmitted());
}

// No rule may rely on a first or last event being there. The merging and removing helpers return
// false, meaning that they changed nothing.
TEST(ActivityQueuePolicy, AnEmptyQueuePassesThroughEveryRule) {
    Queue queue;
    QueuePolicy::prune(queue, kNow);
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(QueuePolicy::uploadBatch(queue, 32).empty());
    EXPECT_TRUE(QueuePolicy::requiredCapacityAnchorIDs(queue).empty());
    EXPECT_TRUE(QueuePolicy::requiredOldAnchorIDs(queue, kNow).empty());
    EXPECT_FALSE(QueuePolicy::coalesceOldestSamples(queue, Event::kForegroundHeartbeat, Event::kForegroundSummary));
    EXPECT_FALSE(QueuePolicy::removeOldestCompletedForegroundEpisode(queue));
    EXPECT_FALSE(QueuePolicy::removeOldestCompletedLifecycleSession(queue));
    EXPECT_FALSE(QueuePolicy::removeOldestSupersededLifecycleSession(queue));
}

}  // namespace
}  // namespace quillmar::testing
