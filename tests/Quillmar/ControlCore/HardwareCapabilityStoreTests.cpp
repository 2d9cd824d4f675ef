/*
 * Checks how a daemon reply becomes a hardware profile, how retry delays grow, and how the store
 * fetches, retries and announces. The store tests run on two manual queues that share one manual
 * clock, so time moves only when a test advances it. A scripted list of replies feeds the fetch
 * function, and counters record fetches and announcements. Tests call refresh(), let both queues
 * settle and then compare the counters with the store's published values.
 */
#include <gtest/gtest.h>

#include <deque>

#include "Quillmar/ControlCore/BoundedBackoffState.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "platform/core/ManualQueue.h"
#include "tests/Quillmar/ControlCore/HardwareProfileReplies.h"

namespace quillmar::testing {
namespace {

using controlcore::BoundedBackoffState;
using controlcore::HardwareCapabilityStore;
using nlohmann::json;
using shared::HardwareProfile;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Builds the smallest reply that passes the status and schema checks; a key in `extra` replaces
// the default of the same name.
json v2Reply(json extra = json::object()) {
    json reply = {{"status", "ok"}, {"schema_version", "quillmar_hardware_profile.v2"}};
    reply.update(extra);
    return reply;
}

TEST(HardwareProfileDecoding, ReadsTheDaemonReplyStrictly) {
    const json full = fullHardwareProfileReply();
    const HardwareProfile expected{"MacBookPro18,3", "arm64", 2, true, true, true, true, true, false};
    EXPECT_EQ(HardwareProfile::daemonProfile(full), expected);

    struct Case {
        const char* name;
        std::optional<json> reply;
        std::function<bool(const HardwareProfile&)> holds;
    };
    // Works on a copy, so the cases do not affect one another. update() stores a null as a value
    // and does not remove the key, which is how the "missing texts" case gets a model that is
    // present but null.
    auto with = [&](json changes) {
        json reply = full;
        reply.update(changes);
        return reply;
    };
    const Case cases[] = {
        {"no reply", std::nullopt, [](auto& p) { return p.isPlaceholder(); }},
        {"refusal", json{{"status", "error"}}, [](auto& p) { return p.isPlaceholder(); }},
        {"other schema", with({{"schema_version", "quillmar_hardware_profile.v1"}}),
         [](auto& p) { return p.isPlaceholder(); }},
        {"battery as a number", with({{"has_battery", 1}, {"model_identifier", "Mac14,3"}}),
         [](auto& p) { return !p.hasBattery && !p.supportsClamshell; }},
        {"negative fan count", with({{"fan_count", -2}}), [](auto& p) { return p.fanCount == 0; }},
        {"clamshell needs battery or a MacBook", with({{"has_battery", false}, {"model_identifier", "Mac14,3"}}),
         [](auto& p) { return !p.supportsClamshell; }},
        {"a MacBook without battery keeps clamshell",
         with({{"has_battery", false}, {"model_identifier", "macbookair10,1"}}),
         [](auto& p) { return p.supportsClamshell; }},
        {"clamshell and battery control need M-series", with({{"m_series_controls_supported", false}}),
         [](auto& p) { return !p.supportsClamshell && !p.supportsBatterySMCControl && p.supportsSMCFanControl; }},
        {"clamshell needs arm64", with({{"architecture", "x86_64"}}), [](auto& p) { return !p.supportsClamshell; }},
        {"missing texts", with({{"model_identifier", nullptr}, {"architecture", 7}}),
         [](auto& p) { return p.modelIdentifier == "unknown" && p.architecture == "unknown"; }},
    };
    // All cases use the default second argument; the checks below pass it explicitly.
    for (const auto& c : cases) EXPECT_TRUE(c.holds(HardwareProfile::daemonProfile(c.reply))) << c.name;

    // A machine whose charge limit is a battery threshold the kernel keeps: the daemon's word on
    // battery control stands on any processor, and only its word.
    const auto intel = with({{"m_series_controls_supported", false}, {"architecture", "x86_64"}});
    // The same reply gives opposite answers depending on the second argument: true takes the
    // daemon's flag as it is, false also demands M-series support.
    EXPECT_TRUE(HardwareProfile::daemonProfile(intel, true).supportsBatterySMCControl);
    EXPECT_FALSE(HardwareProfile::daemonProfile(intel, false).supportsBatterySMCControl);
    EXPECT_FALSE(HardwareProfile::daemonProfile(
                     with({{"m_series_controls_supported", false}, {"supports_battery_smc_control", false}}), true)
                     .supportsBatterySMCControl);
    // The second argument loosens battery control only; clamshell still needs arm64 and M-series
    // support.
    EXPECT_FALSE(HardwareProfile::daemonProfile(intel, true).supportsClamshell);
}

TEST(BoundedBackoff, DoublesFiveTimesThenStops) {
    BoundedBackoffState state;
    std::vector<double> delays;
    while (auto delay = state.nextDelay()) delays.push_back(*delay);
    // Each delay doubles the one before, and after the fifth the state returns no value, which
    // ends the loop above.
    EXPECT_EQ(delays, (std::vector<double>{1, 2, 4, 8, 16}));
    EXPECT_EQ(state.attempt, 5);
    // Starting at attempt 3 gives 2^3 = 8, then 16. The third delay would be 32 but is held at 16,
    // so a larger attempt limit adds tries without longer waits.
    BoundedBackoffState longer{3, 8};
    EXPECT_EQ(longer.nextDelay(), 8);
    EXPECT_EQ(longer.nextDelay(), 16);
    EXPECT_EQ(longer.nextDelay(), 16);
    BoundedBackoffState negative{-1, 5};
    // A negative attempt gives a delay of zero, which is still a value and differs from having no
    // delay left.
    EXPECT_EQ(negative.nextDelay(), 0);
}

class CapabilityStore : public ::testing::Test {
protected:
    CapabilityStore() {
        store = std::make_unique<HardwareCapabilityStore>(mainQueue, fetchQueue, [this] {
            ++fetches;
            std::optional<json> reply;
            // Replies are used up in order. An empty list and a queued nullopt both mean that the
            // daemon did not answer.
            if (!replies.empty()) {
                reply = replies.front();
                replies.pop_front();
            }
            return reply;
        });
        // The callback counts announcements only, so the counter stays at zero until a fetch
        // succeeds.
        following =
            store->successfulRefreshGeneration.subscribe([this](const std::uint64_t&) { ++successfulRefreshes; });
    }

    // Runs both queues until nothing due is left.
    void settle() {
        // The plus sign makes both queues run in each round; a short-circuiting operator could
        // skip one. The loop goes on because work on one queue may post to the other, and it ends
        // after a round in which neither ran anything.
        while (mainQueue.runUntilIdle() + fetchQueue.runUntilIdle() > 0) {
        }
    }
    void wait(platform::Clock::Duration delay) {
        // Advancing the main queue brings a due retry forward; settle() then carries the resulting
        // fetch through to its result.
        mainQueue.advance(delay);
        settle();
    }

    // Declaration order matters: the queues refer to the clock and the store uses the queues, so
    // the store, declared later, is destroyed before them.
    platform::ManualClock clock;
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueue fetchQueue{"fetch", clock};
    std::deque<std::optional<json>> replies;  // empty: the daemon does not answer
    int fetches = 0;
    int successfulRefreshes = 0;
    std::unique_ptr<HardwareCapabilityStore> store;
    base::Subscription following;
};

TEST_F(CapabilityStore, PublishesTheDaemonsProfile) {
    replies.push_back(v2Reply({{"model_identifier", "Mac14,3"}, {"fan_count", 1}}));
    store->refresh();
    // refresh() only queues work, so nothing is loaded until the queues run.
    EXPECT_FALSE(store->isLoaded.value());
    settle();
    EXPECT_TRUE(store->isLoaded.value());
    EXPECT_EQ(store->profile.value().modelIdentifier, "Mac14,3");
    EXPECT_EQ(store->successfulRefreshGeneration.value(), 1u);
    EXPECT_EQ(successfulRefreshes, 1);
}

// Every page that draws the profile redraws when it is announced: a fetch that brings the
// profile held (a probe while it is missing, a refresh after a reconnection) announces nothing,
// a different one does, and each successful fetch is still counted.
TEST_F(CapabilityStore, AnnouncesOnlyAProfileThatDiffers) {
    int profiles = 0, loads = 0;
    const auto watchingProfile = store->profile.subscribe([&](const HardwareProfile&) { ++profiles; });
    const auto watchingLoad = store->isLoaded.subscribe([&](const bool&) { ++loads; });
    store->refresh();
    settle();
    EXPECT_EQ(profiles, 0) << "no answer: the placeholder it held";
    // A failed fetch also counts as loaded: the store then knows that it has only the placeholder.
    EXPECT_EQ(loads, 1);
    // The first retry is due one second after the failure, which makes this the second fetch.
    wait(seconds(1));
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(profiles, 0) << "the retry found nothing either";
    EXPECT_EQ(loads, 1);

    const auto refreshWithModel = [&](const char* model) {
        replies.push_back(v2Reply({{"model_identifier", model}}));
        store->refresh();
        settle();
    };
    refreshWithModel("Mac14,3");
    EXPECT_EQ(profiles, 1);
    refreshWithModel("Mac14,3");
    EXPECT_EQ(profiles, 1) << "the same profile again";
    // The repeated profile was not announced, yet its fetch counts as a success.
    EXPECT_EQ(successfulRefreshes, 2);
    refreshWithModel("Mac14,6");
    EXPECT_EQ(profiles, 2);
    EXPECT_EQ(store->profile.value().modelIdentifier, "Mac14,6");
}

TEST_F(CapabilityStore, RetriesAfterOneTwoFourEightAndSixteenSecondsThenStops) {
    store->refresh();
    settle();
    EXPECT_TRUE(store->isLoaded.value());
    EXPECT_TRUE(store->profile.value().isPlaceholder());
    EXPECT_EQ(fetches, 1);
    // The retries fall 1, 3, 7, 15 and 31 seconds after the start, because each delay begins at
    // the previous failure. Every round checks one millisecond before the due time and then
    // exactly at it.
    int expected = 1;
    for (int delay : {1, 2, 4, 8, 16}) {
        wait(seconds(delay) - milliseconds(1));
        EXPECT_EQ(fetches, expected) << "before the " << delay << " s retry";
        wait(milliseconds(1));
        EXPECT_EQ(fetches, ++expected) << "at the " << delay << " s retry";
    }
    // The first fetch plus five retries.
    EXPECT_EQ(fetches, 6);
    wait(seconds(600));
    EXPECT_EQ(fetches, 6);

    // Once retries are spent, a probe makes exactly one more attempt and schedules nothing.
    store->probeAfterExhaustion();
    settle();
    EXPECT_EQ(fetches, 7);
    wait(seconds(600));
    EXPECT_EQ(fetches, 7);
    EXPECT_EQ(successfulRefreshes, 0);
}

TEST_F(CapabilityStore, ProbeDoesNothingWhileRetriesRemain) {
    store->refresh();
    settle();
    store->probeAfterExhaustion();  // a retry is pending
    settle();
    // The clock has not moved, so the pending retry is not due either; a second fetch could only
    // have come from the probe.
    EXPECT_EQ(fetches, 1);
}

TEST_F(CapabilityStore, OverlappingRefreshesShareOneRequest) {
    replies.push_back(v2Reply());
    store->refresh();
    // The first request is still queued here, so this call joins it and starts no fetch of its
    // own.
    store->refresh();
    settle();
    EXPECT_EQ(fetches, 1);
}

TEST_F(CapabilityStore, ClearDropsALateResult) {
    replies.push_back(v2Reply({{"model_identifier", "Mac14,3"}}));
    store->refresh();
    // Only the main queue runs, which leaves the fetch waiting on the other queue when clear() is
    // called.
    mainQueue.runUntilIdle();  // the fetch is queued, not yet answered
    store->clear();
    settle();
    // The fetch itself still runs; its result is discarded, so the store stays unloaded and
    // announces nothing.
    EXPECT_EQ(fetches, 1);
    EXPECT_TRUE(store->profile.value().isPlaceholder());
    EXPECT_FALSE(store->isLoaded.value());
    EXPECT_EQ(successfulRefreshes, 0);
}

TEST_F(CapabilityStore, SuccessResetsTheRetryBudget) {
    // Three failures, then a success: the fetches happen at 0, 1, 3 and 7 seconds.
    replies = {std::nullopt, std::nullopt, std::nullopt, v2Reply({{"model_identifier", "Mac14,3"}})};
    store->refresh();
    settle();
    wait(seconds(1));
    wait(seconds(2));
    wait(seconds(4));
    EXPECT_EQ(fetches, 4);
    EXPECT_FALSE(store->profile.value().isPlaceholder());
    // The generation carries the number of the fetch that succeeded, here the fourth, and is not a
    // count of successes.
    EXPECT_EQ(store->successfulRefreshGeneration.value(), 4u);

    store->refresh();  // fails again: retries start over at one second
    settle();
    wait(seconds(1));
    // The fifth fetch fails at once and the sixth follows a second later. Had the budget not been
    // reset, the next delay would have been 8 seconds.
    EXPECT_EQ(fetches, 6);
}

TEST_F(CapabilityStore, NothingRunsAfterTheStoreIsGone) {
    store->refresh();
    settle();
    // A retry is pending at this point; the 60 seconds below would cover the whole series of
    // retries.
    store.reset();
    wait(seconds(60));
    EXPECT_EQ(fetches, 1);
}

}  // namespace
}  // namespace quillmar::testing
