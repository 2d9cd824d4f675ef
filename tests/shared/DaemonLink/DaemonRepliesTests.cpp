/*
 * Checks how the daemon's JSON replies become typed values, and what becomes of members that are
 * missing or of the wrong type. The reply tests build a reply by hand, pass it to a reader and
 * compare the fields, so a refused reply, an empty optional and a default value are kept apart.
 * Some replies are read twice, strictly and leniently, to show where the two readings differ. The
 * last test needs no JSON: it gives times to HardwareAnswer and asks about them at a fixed moment.
 * The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "shared/DaemonLink/CloudAlertSettingsReply.h"
#include "shared/DaemonLink/EvidenceEvent.h"
#include "shared/DaemonLink/HardwareAnswer.h"
#include "shared/DaemonLink/HardwareProfile.h"
#include "shared/DaemonLink/PowerPolicyState.h"
#include "shared/DaemonLink/SystemSnapshot.h"

namespace quillmar::testing {
namespace {

using json = nlohmann::json;
using shared::PowerPolicyState;
using shared::ReplyReading;

// Nearly every member has a type other than its field's, so the same reply shows both readings:
// the strict one leaves such a field empty, the lenient one converts it. Only safety_drain_enabled
// is a real Boolean and survives both.
TEST(PowerPolicyStateReply, OneReplyReadStrictlyOrLeniently) {
    const json reply = {{"status", "ok"},
                        {"charge_limit_enabled", "1"},
                        {"charge_protector_enabled", "yes"},
                        {"target_charge_limit", "80"},
                        {"battery_percent", 80.7},
                        {"power_only_state", 5},
                        {"max_battery_temp", "35.5"},
                        {"safety_drain_enabled", true}};

    // Strict is the default reading. A mistyped member empties its own field and does not refuse
    // the reply.
    const auto strict = PowerPolicyState::fromReply(reply);
    ASSERT_TRUE(strict);
    EXPECT_EQ(strict->chargeLimitEnabled, std::nullopt);
    EXPECT_EQ(strict->chargeProtectorEnabled, std::nullopt);
    EXPECT_EQ(strict->targetChargeLimit, std::nullopt);
    EXPECT_EQ(strict->batteryPercent, std::nullopt);  // not whole
    EXPECT_EQ(strict->powerOnlyState, std::nullopt);
    EXPECT_EQ(strict->maxBatteryTemp, std::nullopt);
    EXPECT_EQ(strict->safetyDrainEnabled, true);

    const auto lenient = PowerPolicyState::fromReply(reply, ReplyReading::lenient);
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->chargeLimitEnabled, true);
    EXPECT_EQ(lenient->chargeProtectorEnabled, false);  // any other text is false
    EXPECT_EQ(lenient->targetChargeLimit, 80);
    EXPECT_EQ(lenient->batteryPercent, 80);  // truncated toward zero
    // Conversion goes towards the field's type in both directions: the number 5 becomes text here,
    // while the text "35.5" becomes a number below.
    EXPECT_EQ(lenient->powerOnlyState, "5");
    EXPECT_EQ(lenient->maxBatteryTemp, 35.5);
    EXPECT_EQ(lenient->safetyDrainEnabled, true);

    // An error status, a missing status and a reply that is not an object each refuse the whole
    // reply, instead of giving a state whose fields are all empty.
    for (const auto& refused : {json{{"status", "error"}}, json{{"charge_limit_enabled", true}}, json::array()})
        EXPECT_FALSE(PowerPolicyState::fromReply(refused)) << refused;
    EXPECT_FALSE(PowerPolicyState::fromReply(std::nullopt));
}

TEST(PowerPolicyStateReply, VanillaNeedsEveryPolicyOffAndTheHardwareFallback) {
    // The one combination that counts as vanilla: nine policy members false and the fallback true.
    // It carries no status, which fromObject does not ask for.
    const json vanilla = {{"charge_limit_enabled", false},
                          {"charge_protector_enabled", false},
                          {"safety_drain_enabled", false},
                          {"safety_drain_active", false},
                          {"heat_protection_enabled", false},
                          {"one_time_full_charge_active", false},
                          {"system_sleep_disabled_by_quillmar", false},
                          {"fan_policy_enabled", false},
                          {"smart_app_preset_enabled", false},
                          {"hardware_fallback_active", true}};
    EXPECT_TRUE(PowerPolicyState::fromObject(vanilla).isVanilla());
    // Spoils one member at a time in a fresh copy, so a failure points to that key alone. Ten keys
    // with four changes each (flipped, text, null, missing) make 40 cases. An unknown value counts
    // against vanilla just as a wrong one does: the text "false" is not taken for false.
    for (const auto& [key, value] : vanilla.items()) {
        for (const json& other : {json(!value.get<bool>()), json("false"), json(nullptr)}) {
            json changed = vanilla;
            changed[key] = other;
            EXPECT_FALSE(PowerPolicyState::fromObject(changed).isVanilla()) << key << " = " << other;
        }
        json missing = vanilla;
        missing.erase(key);
        EXPECT_FALSE(PowerPolicyState::fromObject(missing).isVanilla()) << key << " missing";
    }
}

TEST(CloudAlertSettingsReply, SavedRefusedOrUnreachable) {
    using Kind = shared::CloudAlertSettingsAnswer::Kind;
    // Carries the webhook address both in full and redacted, to show which of them the settings
    // keep.
    const json kept = {{"status", "ok"},
                       {"enabled", true},
                       {"user_id", "desk-mac"},
                       {"interval_seconds", 900},
                       {"webhook_configured", true},
                       {"webhook_url", "https://hooks.example.net/SECRET"},
                       {"webhook_url_redacted", "https://hooks.example.net/.../CRET"}};
    const auto saved = shared::CloudAlertSettingsAnswer::fromReply(kept);
    EXPECT_EQ(saved.kind, Kind::saved);
    ASSERT_TRUE(saved.kept);
    // The last value is the redacted address; the full one from webhook_url appears in none of the
    // five.
    EXPECT_EQ(*saved.kept,
              (shared::CloudAlertSettings{true, "desk-mac", 900, true, "https://hooks.example.net/.../CRET"}));

    // An error reply is still an answer from the daemon: its code is passed on and no settings
    // come with it. No reply at all has a kind of its own, below.
    const auto refused = shared::CloudAlertSettingsAnswer::fromReply(json{{"status", "error"}, {"code", "ERR_X"}});
    EXPECT_EQ(refused.kind, Kind::refused);
    EXPECT_EQ(refused.code, "ERR_X");
    EXPECT_FALSE(refused.kept);

    EXPECT_EQ(shared::CloudAlertSettingsAnswer::fromReply(std::nullopt).kind, Kind::unreachable);
    // Settings without a Boolean "enabled" are no settings; the rest take their defaults.
    EXPECT_FALSE(shared::CloudAlertSettings::fromReply(json{{"enabled", "true"}}));
    // Only "enabled" is required. The missing members become empty text, 300 seconds and false.
    EXPECT_EQ(shared::CloudAlertSettings::fromReply(json{{"enabled", false}}),
              (shared::CloudAlertSettings{false, "", 300, false, ""}));
}

TEST(SystemSnapshotReply, SectionsAndTheirMembersAsTheDashboardReadsThem) {
    // Mixes readable and unreadable members, because one bad member must cost neither its section
    // nor the snapshot.
    const json reply = {{"status", "ok"},
                        {"cpu", {{"system_percent", "12.5"}, {"process_count", 412.9}, {"idle_percent", "n/a"}}},
                        {"memory", {{"used_bytes", 1024}, {"level", 3}}},
                        {"battery_activity", "charging"},
                        {"ssd", {{"temperature_celsius", nullptr}}}};
    const auto snapshot = shared::SystemSnapshot::fromReply(reply);
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(snapshot->cpu);
    EXPECT_EQ(snapshot->cpu->systemPercent, 12.5);
    // Numbers are read leniently: the text "12.5" gives 12.5, and 412.9 loses its fraction to give
    // 412.
    EXPECT_EQ(snapshot->cpu->processCount, 412);
    // Text that is no number leaves the field empty, the same as a member that is absent, like the
    // thread count.
    EXPECT_EQ(snapshot->cpu->idlePercent, std::nullopt);
    EXPECT_EQ(snapshot->cpu->threadCount, std::nullopt);
    ASSERT_TRUE(snapshot->memory);
    EXPECT_EQ(snapshot->memory->usedBytes, 1024);
    EXPECT_EQ(snapshot->memory->level, "3");
    EXPECT_EQ(snapshot->memory->totalBytes, std::nullopt);
    EXPECT_FALSE(snapshot->batteryActivity);  // not an object: no section
    ASSERT_TRUE(snapshot->ssd);
    // A null temperature reads as 0, while the empty ssd object below, which does not name it,
    // leaves the field empty. A reader of this field has to tell the two apart.
    EXPECT_EQ(snapshot->ssd->temperatureCelsius, 0);  // named but not a number

    // An empty object still makes a section, so a present section does not promise any reading in
    // it.
    const auto bare = shared::SystemSnapshot::fromReply(json{{"status", "ok"}, {"ssd", json::object()}});
    ASSERT_TRUE(bare && bare->ssd);
    EXPECT_EQ(bare->ssd->temperatureCelsius, std::nullopt);
    EXPECT_FALSE(bare->cpu);
    EXPECT_FALSE(shared::SystemSnapshot::fromReply(json{{"status", "error"}, {"cpu", json::object()}}));
}

TEST(EvidenceEventReply, EntriesInOrderEachMalformedOneSkipped) {
    // The middle entry is a string, not an object. It is dropped without refusing the list, so the
    // third entry ends up at index 1.
    const json reply = {{"status", "ok"},
                        {"events",
                         {{{"policy_id", "battery.limit"}, {"action", 7}, {"payload", R"({"target":80})"}},
                          "not an entry",
                          {{"summary", "Fan curve"}, {"payload", {{"target", 80}}}}}}};
    const auto events = shared::EvidenceEvent::listFromReply(reply);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ((*events)[0].policyID, "battery.limit");
    EXPECT_EQ((*events)[0].action, "7");
    EXPECT_EQ((*events)[0].payload, R"({"target":80})");
    EXPECT_EQ((*events)[1].summary, "Fan curve");
    // The same payload is kept as text in the first entry but is an object here, and an object is
    // not turned into text.
    EXPECT_EQ((*events)[1].payload, std::nullopt);  // only a JSON text counts
    EXPECT_EQ((*events)[1].createdAt, "");

    // A list that is no array, or an error status, gives no list at all. An empty array gives an
    // empty list, so "no events" stays distinct from "no answer".
    EXPECT_FALSE(shared::EvidenceEvent::listFromReply(json{{"status", "ok"}, {"events", "none"}}));
    EXPECT_FALSE(shared::EvidenceEvent::listFromReply(json{{"status", "error"}, {"events", json::array()}}));
    EXPECT_TRUE(shared::EvidenceEvent::listFromReply(json{{"status", "ok"}, {"events", json::array()}})->empty());
}

TEST(HardwareProfileReply, ReadingsAndTheDerivedProfile) {
    // fan_count and has_battery are sent as text, so the lenient reading gives 2 and true where
    // the strict one gives nothing.
    const json reply = {{"status", "ok"},
                        {"schema_version", "quillmar_hardware_profile.v2"},
                        {"model_identifier", "MacBookPro18,3"},
                        {"architecture", "arm64"},
                        {"fan_count", "2"},
                        {"has_battery", "1"},
                        {"m_series_controls_supported", true},
                        {"supports_clamshell", true}};
    const auto lenient = shared::HardwareProfileReply::fromReply(reply, ReplyReading::lenient);
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->fanCount, 2);
    EXPECT_EQ(lenient->hasBattery, true);
    const auto strict = shared::HardwareProfileReply::fromReply(reply);
    ASSERT_TRUE(strict);
    EXPECT_EQ(strict->fanCount, std::nullopt);
    EXPECT_EQ(strict->hasBattery, std::nullopt);

    // The profile reads strictly: no fans, no battery; the name still makes it a portable.
    const auto profile = shared::HardwareProfile::daemonProfile(reply);
    // The profile's fields are plain values: a reading the strict rules reject becomes 0 or false
    // here, not an empty optional.
    EXPECT_EQ(profile.fanCount, 0);
    EXPECT_FALSE(profile.hasBattery);
    EXPECT_TRUE(profile.supportsClamshell);
}

// One rule for every page that shows the hardware's readings: the hardware answers while the reply
// does not say it is gone and its last answer is no older than a few of the daemon's passes; the
// age is counted from that answer, never below zero, and the readings go stale at a fixed time
// after it.
TEST(HardwareAnswer, AnswersWhileNotSaidGoneAndItsLastAnswerIsRecent) {
    using shared::HardwareAnswer;
    using std::chrono::seconds;
    // A fixed moment, 1000 seconds on the wall clock, so each age can be worked out from the
    // table: an answer at 998 is 2 seconds old.
    const platform::Clock::WallTime now(seconds(1000));
    // The text names the row when a check fails. An empty age means that no usable time of a last
    // answer is known.
    struct Case {
        const char* what;
        HardwareAnswer answer;
        bool answers;
        std::optional<seconds> age;
    };
    // The rows at 995 and 994 enclose the limit: 5 seconds still answers, 6 does not, even with
    // the flag true. A false flag wins over a recent time, as at 999. The time 1003 would give an
    // age of -3 and is raised to 0, and a NaN is treated as no time.
    const Case cases[] = {
        {"an older daemon says nothing", HardwareAnswer::of(std::nullopt, std::nullopt), true, std::nullopt},
        {"said gone", HardwareAnswer::of(false, 999.0), false, seconds(1)},
        {"a moment ago", HardwareAnswer::of(true, 998.0), true, seconds(2)},
        {"just at the limit", HardwareAnswer::of(std::nullopt, 995.0), true, seconds(5)},
        {"stale, whatever the flag says", HardwareAnswer::of(true, 994.0), false, seconds(6)},
        {"a time ahead of this clock", HardwareAnswer::of(true, 1003.0), true, seconds(0)},
        {"a time that is no number", HardwareAnswer::of(true, std::nan("")), true, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer.answersAt(now), c.answers) << c.what;
        EXPECT_EQ(c.answer.ageAt(now), c.age) << c.what;
    }
    // The stale moment itself still counts as answering; one millisecond later does not. That lets
    // a page wait until staleAt without losing the readings early.
    const auto recent = HardwareAnswer::of(true, 998.0);
    ASSERT_TRUE(recent.staleAt());
    EXPECT_TRUE(recent.answersAt(*recent.staleAt()));
    EXPECT_FALSE(recent.answersAt(*recent.staleAt() + std::chrono::milliseconds(1)));
    // Without a last answer there is no moment to count from, so the readings have no stale time
    // even though the flag is true.
    EXPECT_FALSE(HardwareAnswer::of(true, std::nullopt).staleAt());
}

}  // namespace
}  // namespace quillmar::testing
