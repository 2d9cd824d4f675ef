/*
 * Checks how logged daemon events become the rows of the dashboard's event list: title, category,
 * colour and time, in English and Korean. Entries are built as JSON and take one of two paths.
 * Single ones go through EvidenceEvent::fromObject into dashboardEvent, or into the helper that
 * finds the target percentage. Whole lists are set as the fake daemon's answer to
 * get_evidence_events and come back through dashboardEvidenceEvents, so the answer has to be set
 * before the rows are asked for. The fake also records the limit of each read, which shows how far
 * back the log was read.
 */
#include <gtest/gtest.h>

#include <string>

#include "Quillmar/Dashboard/DashboardEventTicker.h"
#include "tests/Quillmar/Dashboard/DashboardTestSupport.h"

namespace quillmar::testing {
namespace {

using dashboard::DashboardEventTicker;

// googletest builds a new fixture for each test, so canned replies and recorded read limits do not
// carry over from one test to the next. Within a test they do: a loop over cases has to set the
// reply again for each case.
class DashboardEventTickerTest : public ::testing::Test {
protected:
    // The creation time is the same for each entry, 08:15:00 UTC, so a row built from an unchanged
    // entry shows 17:15:00 at the fixture's offset. Tests that need a payload, a result or another
    // time add those keys to the returned object.
    static json entry(std::string policy, std::string action, std::string summary = "", std::string trigger = "") {
        return json{{"policy_id", policy},
                    {"action", action},
                    {"summary", summary},
                    {"trigger", trigger},
                    {"created_at", "2026-03-01T08:15:00Z"}};
    }

    // Declared before the ticker because members are built in order of declaration and the
    // ticker's constructor takes it. Replies set later in a test reach the ticker through this
    // same object.
    FakeDashboardDaemon daemon;
    // A fixed offset of nine hours ahead of UTC keeps the expected times independent of the time
    // zone of the machine that runs the tests.
    DashboardEventTicker ticker{daemon, shippedLocalizer(),
                                dashboard::LocalTimeText::fixedOffset(std::chrono::hours(9))};
};

TEST_F(DashboardEventTickerTest, EveryDomainAndSentenceRuleInEnglishAndKorean) {
    struct Case {
        const char* name;
        json event;
        // The limit in force now, which the title falls back on when the payload names no target:
        // "maintain" has no payload, so 80 here gives "(target 80%)".
        std::int64_t currentTarget;
        const char* color;
        const char* english;
        const char* korean;
    };
    // The payload is JSON text inside a string, not a nested object; a target in an object payload
    // is not picked up. The event is taken by value, so the caller's entry stays as it was.
    const auto withPayload = [](json event, const char* payload) {
        event["payload"] = payload;
        return event;
    };
    // The rows pin which rule wins when several could match. A payload target beats the current
    // one (85 over 80, 60 over 80), a current target of 49 is below the accepted range and drops
    // the bracket, and releases and heat protection name no target although 80 is passed in.
    const Case cases[] = {
        // Battery: the stop wins over the "maintain" it also contains, and carries no target.
        {"maintain_stop", entry("battery.charge_limit", "maintain_stop"), 80, "green", "Charge limit released",
         "충전 제한 해제"},
        {"vanilla", entry("battery.charge_limit", "vanilla"), 80, "green", "Charge limit released", "충전 제한 해제"},
        {"enable_limit", withPayload(entry("battery.charge_limit", "enable_limit"), R"({"target_charge_limit": 85})"),
         80, "green", "Charge limit engaged (target 85%)", "충전 제한 작동 (목표 85%)"},
        {"maintain", entry("battery.charge_limit", "maintain"), 80, "green", "Charge limit engaged (target 80%)",
         "충전 제한 작동 (목표 80%)"},
        {"adapter_only", entry("power.only", "adapter_only"), 100, "green", "Charge limit engaged (target 100%)",
         "충전 제한 작동 (목표 100%)"},
        {"drain stop", withPayload(entry("battery.safety", "force_discharge_stop"), R"({"target": 60})"), 80, "green",
         "Safety Drain stopped (target 60%)", "세이프티 드레인 중지 (목표 60%)"},
        {"drain start", entry("battery.safety_drain", "start"), 70, "green", "Safety Drain started (target 70%)",
         "세이프티 드레인 시작 (목표 70%)"},
        {"no target", entry("battery.safety_drain", "start"), 49, "green", "Safety Drain started",
         "세이프티 드레인 시작"},
        {"heat", entry("battery.heat_protection", "throttle"), 80, "green", "Heat Protection applied",
         "히트 프로텍션 적용"},
        // Fan: any fan event, also one that names the battery.
        {"fan", entry("fan.curve", "apply"), 80, "cyan", "Fan curve applied", "팬 커브 적용"},
        {"fan before battery", entry("battery.guard", "rpm_boost"), 80, "cyan", "Fan curve applied", "팬 커브 적용"},
        // Sleep.
        {"restore", entry("sleep.prevent", "restore"), 80, "blue", "Sleep prevention released", "잠자기 방지 해제"},
        {"user_disabled", entry("sleep.prevent", "user_disabled"), 80, "blue", "Sleep prevention released",
         "잠자기 방지 해제"},
        {"sleep", entry("sleep.prevent", "enable"), 80, "blue", "Sleep prevention engaged", "잠자기 방지 작동"},
        {"awake", entry("display.keeper", "stay_awake"), 80, "blue", "Sleep prevention engaged", "잠자기 방지 작동"},
        {"clamshell", entry("clamshell.virtual", "enable"), 80, "blue", "Virtual clamshell engaged",
         "가상 클램셸 작동"},
        // No sentence: an English summary as it is, a Korean one replaced.
        {"english summary", entry("display.brightness", "dim", "Display dimmed for the night"), 80, "blue",
         "Display dimmed for the night", "Display dimmed for the night"},
        {"korean summary", entry("display.brightness", "dim", "디스플레이 밝기 조정"), 80, "blue",
         "Policy state updated", "정책 상태 갱신"},
        // Sleep and battery words together: a battery event.
        {"sleep and battery", entry("sleep.guard", "check", "battery low"), 80, "green", "battery low", "battery low"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same event is read in both languages, so a rule that matches in one but not in the
        // other shows up here. Colour and time are compared on the English row alone.
        const auto english = ticker.dashboardEvent(shared::EvidenceEvent::fromObject(c.event), "en", c.currentTarget);
        const auto korean = ticker.dashboardEvent(shared::EvidenceEvent::fromObject(c.event), "ko", c.currentTarget);
        // Has to stop the test rather than just record a failure, because the lines below
        // dereference both optionals.
        ASSERT_TRUE(english && korean);
        EXPECT_EQ(english->title, c.english);
        EXPECT_EQ(korean->title, c.korean);
        EXPECT_EQ(tokenName(english->color), c.color);
        EXPECT_EQ(english->detail, "17:15:00");
    }
}

// A change the daemon logged as not carried out never reads as one that took place: what it was,
// that it was not applied and why, in orange; the same change applied keeps its usual sentence.
TEST_F(DashboardEventTickerTest, AChangeTheDaemonDidNotCarryOutReadsAsNotAppliedWithItsReason) {
    // No colour and no current target per row: the loop below expects orange throughout and passes
    // 80 as the current target.
    struct Case {
        const char* name;
        json event;
        const char* english;
        const char* korean;
    };
    // Builds an entry with a result state. A snapshot left out is a null JSON value, and then the
    // payload key is not written at all, which is how entries without details are tested.
    const auto logged = [&](std::string policy, std::string action, std::string result, json snapshot = {}) {
        json event = entry(std::move(policy), std::move(action));
        event["result_state"] = result;
        // The snapshot sits one level down under input_snapshot, and the whole is dumped to text,
        // so the ticker has to parse the payload and look inside it for the target and the reason.
        if (!snapshot.is_null()) event["payload"] = json{{"input_snapshot", snapshot}}.dump();
        return event;
    };
    // Holds two percentages that could both pass for a target, the charge of 86 and the limit of
    // 80. The title has to say 80.
    const json refusedLimit = {{"target_limit", 80}, {"battery_percent", 86}, {"apply_reason", "hardware_refused"}};
    // The result states failed, blocked, partial, error and refused all have to lead to a "not
    // applied" sentence. The policy and action choose what was attempted, and apply_reason, where
    // one is known, chooses the words after the colon. The rows with 85 prove that the target
    // comes from the snapshot, since the loop passes 80 as the current one. The helper failure and
    // the refused release show no target even so.
    const Case cases[] = {
        {"refused limit", logged("battery.standard_limit", "enable_limit", "failed", refusedLimit),
         "Charge limit not applied (target 80%): the Mac did not take it",
         "충전 제한 적용 안 됨 (목표 80%): Mac이 받아들이지 않았습니다"},
        {"helper stopped",
         logged("battery.standard_limit", "enable_limit", "failed",
                {{"target_limit", 85}, {"apply_reason", "helper_stopped"}}),
         "Charge limit not applied (target 85%): the battery helper stopped; retrying",
         "충전 제한 적용 안 됨 (목표 85%): 배터리 helper가 멈춰 다시 시도합니다"},
        {"too hot",
         logged("battery.safety_drain", "enable_full_input_block_until_target", "blocked",
                {{"target_limit", 80}, {"apply_reason", "battery_hot"}}),
         "Safety Drain not started (target 80%): the battery is too hot",
         "세이프티 드레인 시작 안 됨 (목표 80%): 배터리 온도가 너무 높습니다"},
        {"an unknown reason is not shown as one",
         logged("battery.standard_limit", "enable_limit", "failed", {{"target_limit", 80}, {"apply_reason", "x"}}),
         "Charge limit not applied (target 80%): the Mac did not take it",
         "충전 제한 적용 안 됨 (목표 80%): Mac이 받아들이지 않았습니다"},
        // The limiter's and the arbitrator's own entries, which name no reason.
        {"limiter partial", logged("battery.cli_maintain", "battery_cli_maintain", "partial", {{"limit", 80}}),
         "Charge limit not applied (target 80%): the Mac did not take it",
         "충전 제한 적용 안 됨 (목표 80%): Mac이 받아들이지 않았습니다"},
        {"helper failure", logged("battery.helper_failure", "terminate_helper_and_retry", "error"),
         "Battery setting not applied: the battery helper stopped; retrying",
         "배터리 설정 적용 안 됨: 배터리 helper가 멈춰 다시 시도합니다"},
        {"release refused", logged("battery.cli_vanilla", "battery_cli_maintain_stop", "partial"),
         "Charge limit not released: the Mac did not take it", "충전 제한 해제 안 됨: Mac이 받아들이지 않았습니다"},
        {"fans refused", logged("fan.curve", "apply_fan_targets", "partial"),
         "Fan curve not applied: the fans did not take it", "팬 커브 적용 안 됨: 팬이 받아들이지 않았습니다"},
        // The kernel's driver refused control (thinkpad_acpi without its module option).
        {"fans refused by the driver", logged("fan.curve", "apply_fan_targets", "refused"),
         "Fan curve not applied: the fans did not take it", "팬 커브 적용 안 됨: 팬이 받아들이지 않았습니다"},
        {"fans blocked", logged("fan.curve", "fan_write_rejected", "blocked"),
         "Fan curve not applied: a safety check stopped it", "팬 커브 적용 안 됨: 안전 검사에서 막혔습니다"},
        {"fans not back to automatic", logged("fan.restore_auto.detail", "restore_auto", "failed"),
         "Fans not returned to automatic: the fans did not take it",
         "팬 자동 모드 복귀 안 됨: 팬이 받아들이지 않았습니다"},
        {"sleep refused", logged("sleep.prevent_system_sleep", "disable_system_sleep", "error"),
         "Sleep prevention not applied: the system did not take it",
         "잠자기 방지 적용 안 됨: 시스템이 받아들이지 않았습니다"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto english = ticker.dashboardEvent(shared::EvidenceEvent::fromObject(c.event), "en", 80);
        const auto korean = ticker.dashboardEvent(shared::EvidenceEvent::fromObject(c.event), "ko", 80);
        ASSERT_TRUE(english && korean);
        EXPECT_EQ(english->title, c.english);
        EXPECT_EQ(korean->title, c.korean);
        EXPECT_EQ(tokenName(english->color), "orange");
    }

    // Applied, the same decision keeps the usual sentence and colour.
    const json applied = logged("battery.standard_limit", "enable_limit", "applied", {{"target_limit", 80}});
    // The current target passed here is 70 while the snapshot says 80, so the expected title shows
    // that the logged limit wins over the present one.
    const auto row = ticker.dashboardEvent(shared::EvidenceEvent::fromObject(applied), "en", 70);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, "Charge limit engaged (target 80%)");
    EXPECT_EQ(tokenName(row->color), "green");

    // A machine without an SMC: said as such, neither a curve applied nor a refusal.
    const json absent = logged("fan.hardware_absent", "hardware_absent", "unavailable");
    // The result state "unavailable" is kept apart from the refusals above: there is nothing to
    // control, so the row gets a sentence of its own and must not be orange.
    const auto none = ticker.dashboardEvent(shared::EvidenceEvent::fromObject(absent), "en", 80);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->title, "No SMC on this machine: there are no fans to control");
    EXPECT_NE(tokenName(none->color), "orange");
    const json unreachable = logged("sleep.setting_unreachable", "sleep_unreachable", "unavailable");
    // The same state for sleep: the sentence says that nothing is held, so it cannot be taken for
    // sleep prevention that is working.
    const auto sleep = ticker.dashboardEvent(shared::EvidenceEvent::fromObject(unreachable), "en", 80);
    ASSERT_TRUE(sleep);
    EXPECT_EQ(sleep->title, "The system's sleep setting cannot be reached here: nothing is held");
}

// An event that belongs to neither battery, fan nor sleep gives an empty optional. Having a
// readable summary is not enough to get a row.
TEST_F(DashboardEventTickerTest, EventsOfNoDomainAreNotShown) {
    EXPECT_FALSE(ticker.dashboardEvent(
        shared::EvidenceEvent::fromObject(entry("update.installer", "install", "Package verified")), "en", 80));
    // An object with none of the expected keys must be handled like an event of no domain, without
    // an exception.
    EXPECT_FALSE(ticker.dashboardEvent(shared::EvidenceEvent::fromObject(json::object()), "en", 80));
}

TEST_F(DashboardEventTickerTest, CategoriesAndMissingTime) {
    EXPECT_EQ(ticker.dashboardEventCategory("battery", "en"), "Battery");
    EXPECT_EQ(ticker.dashboardEventCategory("battery", "ko"), "배터리");
    EXPECT_EQ(ticker.dashboardEventCategory("fan", "en"), "Fan");
    EXPECT_EQ(ticker.dashboardEventCategory("fan", "ko"), "팬");
    EXPECT_EQ(ticker.dashboardEventCategory("sleep", "en"), "Sleep");
    EXPECT_EQ(ticker.dashboardEventCategory("sleep", "ko"), "잠자기");
    // A key without a translation comes back unchanged, whatever the language.
    EXPECT_EQ(ticker.dashboardEventCategory("other", "ko"), "other");

    auto event = entry("fan.curve", "apply");
    // Without a creation time the row still appears, with dashes in place of the clock time. The
    // same dashes stand on the waiting rows at the end of these tests.
    event.erase("created_at");
    const auto row = ticker.dashboardEvent(shared::EvidenceEvent::fromObject(event), "en", 80);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->kind, "Fan");
    EXPECT_EQ(row->detail, "--:--:--");
}

TEST_F(DashboardEventTickerTest, TargetPercentFromThePayloadElseTheCurrentTarget) {
    struct Case {
        const char* name;
        json payload;  // null: no payload key
        // The current target, held to the same range as payload values: 50 and 100 are accepted,
        // 49 and 101 give no target.
        std::int64_t fallback;
        std::optional<std::int64_t> expected;
    };
    // Two payloads that differ in nesting alone: 80 inside 200 arrays and 80 inside 10. The search
    // has to give up on the first and still find the value in the second, so its depth limit lies
    // somewhere between.
    std::string deep = "80";
    for (int i = 0; i < 200; ++i) deep = "[" + deep + "]";
    std::string shallow = "80";
    for (int i = 0; i < 10; ++i) shallow = "[" + shallow + "]";
    // A number outside 50 to 100 is passed over and the search goes on, so [40, {"x": 65}, 75]
    // gives 65. Keys that name a target come before other numbers: 90 under "target" beats 70
    // under "aaa", and 80 under "target_limit" beats the charge of 54, although both losers are in
    // range and sort first. Fractions are cut, not rounded, so 80.7 gives 80. Text that is not an
    // object or array is not searched, and the fallback decides.
    const Case cases[] = {
        {"limit out of range", R"({"limit": 45})", 100, 100},
        {"limit out of range, no fallback", R"({"limit": 45})", 49, std::nullopt},
        {"nested", R"({"a": {"b": {"target_charge_limit": 80}}})", 0, 80},
        {"percent text", R"({"target": "80%"})", 0, 80},
        {"fraction", R"({"target": 80.7})", 0, 80},
        {"target keys first", R"({"aaa": 70, "target": 90})", 0, 90},
        {"other values next", R"({"other": 70})", 0, 70},
        // The daemon's decision record: the limit, not the charge it was taken at.
        {"the daemon's record", R"({"input_snapshot": {"battery_percent": 54, "target_limit": 80}})", 0, 80},
        {"array order", R"([40, {"x": 65}, 75])", 0, 65},
        {"bare number not parsed", "80", 0, std::nullopt},
        {"bare string not parsed", R"("80")", 55, 55},
        {"malformed", "{not json", 100, 100},
        {"payload as an object", json{{"target", 90}}, 0, std::nullopt},
        {"no payload", nullptr, 50, 50},
        {"fallback 101", nullptr, 101, std::nullopt},
        {"within the depth", shallow, 0, 80},
        {"beyond the depth", deep, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        json event = json::object();
        // A null payload in the table means that the key is missing from the event, not that it is
        // present with a null value.
        if (!c.payload.is_null()) event["payload"] = c.payload;
        EXPECT_EQ(
            DashboardEventTicker::dashboardEventTargetPercent(shared::EvidenceEvent::fromObject(event), c.fallback),
            c.expected)
            << c.name;
    }
}

TEST_F(DashboardEventTickerTest, TimesInLocalTimeOrAsWritten) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Worked example for an offset: 08:15 at +02:00 is 06:15 UTC, which is 15:15 at nine hours
    // ahead. Text that is no valid time is kept up to 19 characters and otherwise cut to its last
    // 8. The Korean text has 21 characters and keeps 8 whole ones, so the cut counts characters;
    // counting bytes would split a syllable.
    const Case cases[] = {
        {"2026-03-01T08:15:00Z", "17:15:00"},
        {"2026-03-01T08:15:00.123Z", "17:15:00"},
        {"2026-03-01T08:15:00.5+02:00", "15:15:00"},
        {"2026-03-01 08:15:00", "17:15:00"},   // taken as UTC
        {"2026-02-28T20:00:00Z", "05:00:00"},  // across midnight
        {"", ""},
        {"12:34", "12:34"},
        {"2026-13-01 08:15:00", "2026-13-01 08:15:00"},  // 19 characters: as written
        {"not a time stamp at all!", " at all!"},        // longer: its last 8 characters
        {"가나다라마바사아자차카타파하가나다라마바사", "하가나다라마바사"},
    };
    // An empty text stays empty at this level, whereas a finished row without a time shows dashes.
    for (const auto& c : cases) EXPECT_EQ(ticker.dashboardEventTime(c.text), c.expected) << c.text;
}

TEST_F(DashboardEventTickerTest, ListShowsTheFirstEightWithADomainInReplyOrder) {
    json events = json::array();
    // The odd numbers below 20 become fan events, ten in all, and the other fourteen entries
    // belong to no domain. Eight rows can therefore be filled with two fan events to spare.
    for (int i = 0; i < 24; ++i) {
        json event = i % 2 == 1 && i < 20 ? entry("fan.curve", "apply", "row " + std::to_string(i))
                                          : entry("update.installer", "install");
        events.push_back(event);
    }
    // A plain string among the objects has to be skipped without losing the entries after it.
    events.insert(events.begin() + 3, json("not an entry"));
    daemon.reply("get_evidence_events", json{{"status", "ok"}, {"events", events}});
    const auto rows = ticker.dashboardEvidenceEvents(8, "en", 80);
    ASSERT_EQ(rows.size(), 8u);
    // Three times the eight rows wanted are requested, which leaves room for entries that are not
    // shown. Eight rows were found among them, so no second read follows.
    EXPECT_EQ(daemon.evidenceLimits(), std::vector<std::int64_t>{24});
    EXPECT_EQ(rows.front().kind, "Fan");
    // Fan events always read the same; the first eight of the ten are shown.
    for (const auto& row : rows) EXPECT_EQ(row.title, "Fan curve applied");
}

// The daemon retries a change the Mac refuses every few seconds, and its limiter and its battery
// helper each log every attempt. Each attempt does not get a row of its own: one row per change
// says how often it was not applied, and the events before the retries stay in the list.
TEST_F(DashboardEventTickerTest, RetriesOfAChangeNotAppliedAreOneRowAndLeaveTheOtherEventsVisible) {
    // The minute is padded to two digits to keep the time stamp valid, so callers have to pass 0
    // to 59. The snapshot uses the key "limit" rather than "target_limit".
    const auto attempt = [&](std::string policy, std::string action, std::string result, int minute, int limit = 80) {
        json event = entry(std::move(policy), std::move(action));
        event["result_state"] = result;
        event["payload"] = json{{"input_snapshot", {{"limit", limit}}}}.dump();
        event["created_at"] = "2026-03-01T08:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":00Z";
        return event;
    };
    json events = json::array();
    // Puts 200 refusals ahead of the older events, with the minute falling from 59 to 26. The
    // first 24 entries hold nothing but retries and fold into two rows, too few for the list.
    for (int i = 0; i < 100; ++i) {
        // Newest first: the limiter's and the helper's attempts interleave.
        events.push_back(attempt("battery.cli_maintain", "battery_cli_maintain", "partial", 59 - i / 3));
        events.push_back(attempt("battery.helper_failure", "terminate_helper_and_retry", "error", 59 - i / 3));
    }
    const char* const before[] = {"fan.curve", "sleep.prevent", "clamshell.virtual"};
    // Logged last and therefore oldest, at positions 201 to 203, where only the longer read of 240
    // reaches them.
    for (const char* policy : before) events.push_back(attempt(policy, "enable", "applied", 5));
    daemon.reply("get_evidence_events", json{{"status", "ok"}, {"events", events}});

    const auto rows = ticker.dashboardEvidenceEvents(8, "en", 80);
    std::vector<std::string> titles;
    for (const auto& row : rows) titles.push_back(row.title);
    // A folded row stands where its newest attempt stood, which puts the limiter first and the
    // helper second, each with its own count although their entries alternate.
    EXPECT_EQ(titles, (std::vector<std::string>{
                          "Charge limit not applied (target 80%): the Mac did not take it (100 times)",
                          "Battery setting not applied: the battery helper stopped; retrying (100 times)",
                          "Fan curve applied",
                          "Sleep prevention engaged",
                          "Virtual clamshell engaged",
                      }));
    // The newest attempt's time; the log was read further back until it held the older events.
    ASSERT_FALSE(rows.empty());
    // The newest attempt is from 08:59 UTC, so the row reads 17:59 and not the time at which the
    // retries began.
    EXPECT_EQ(rows[0].detail, "17:59:00");
    EXPECT_EQ(tokenName(rows[0].color), "orange");
    EXPECT_EQ(daemon.evidenceLimits(), (std::vector<std::int64_t>{24, 240}));
    // Called after the check of the read limits, because this call reads the log again and would
    // add to the recorded list.
    EXPECT_EQ(ticker.dashboardEvidenceEvents(8, "ko", 80)[0].title,
              "충전 제한 적용 안 됨 (목표 80%): Mac이 받아들이지 않았습니다 (100회)");
}

// Only repeats of the same attempt fold: same policy, action, target and reason, with nothing else
// from that policy in between. Changes that took place are listed each time, as before.
TEST_F(DashboardEventTickerTest, OnlyUnbrokenRepeatsOfTheSameRefusalFold) {
    // Unlike the helper of the same name in the refusal test above, this one needs a snapshot,
    // since target and reason are part of what makes two attempts the same.
    const auto logged = [&](std::string policy, std::string action, std::string result, json snapshot) {
        json event = entry(std::move(policy), std::move(action));
        event["result_state"] = result;
        event["payload"] = json{{"input_snapshot", snapshot}}.dump();
        return event;
    };
    // Three snapshots that differ from one another in target or in reason, so a split run can be
    // traced to that one difference.
    const json refused80 = {{"target_limit", 80}, {"apply_reason", "hardware_refused"}};
    const json refused85 = {{"target_limit", 85}, {"apply_reason", "hardware_refused"}};
    const json helper80 = {{"target_limit", 80}, {"apply_reason", "helper_stopped"}};
    const json limit80 = logged("battery.standard_limit", "enable_limit", "failed", refused80);
    struct Case {
        const char* name;
        std::vector<json> events;  // newest first
        std::vector<std::string> titles;
    };
    // A run ends when the same policy logs something different, be it a success, another target or
    // another reason. An entry from another policy does not end it: in the fourth case the first
    // and third entries still fold into "(2 times)", and the one between them keeps a row of its
    // own. A count is added to the title from two on; a single attempt has none.
    const Case cases[] = {
        {"a success of the same policy splits the runs",
         {limit80, limit80, logged("battery.standard_limit", "enable_limit", "applied", refused80), limit80},
         {"Charge limit not applied (target 80%): the Mac did not take it (2 times)",
          "Charge limit engaged (target 80%)", "Charge limit not applied (target 80%): the Mac did not take it"}},
        {"another target",
         {limit80, logged("battery.standard_limit", "enable_limit", "failed", refused85), limit80},
         {"Charge limit not applied (target 80%): the Mac did not take it",
          "Charge limit not applied (target 85%): the Mac did not take it",
          "Charge limit not applied (target 80%): the Mac did not take it"}},
        {"another reason",
         {limit80, logged("battery.standard_limit", "enable_limit", "failed", helper80)},
         {"Charge limit not applied (target 80%): the Mac did not take it",
          "Charge limit not applied (target 80%): the battery helper stopped; retrying"}},
        {"another policy with the same sentence",
         {limit80, logged("battery.cli_maintain", "enable_limit", "partial", {{"limit", 80}}), limit80},
         {"Charge limit not applied (target 80%): the Mac did not take it (2 times)",
          "Charge limit not applied (target 80%): the Mac did not take it"}},
        {"changes that took place",
         {entry("fan.curve", "apply"), entry("fan.curve", "apply")},
         {"Fan curve applied", "Fan curve applied"}},
        {"the log's own count of an unchanged failure adds to the run",
         {[&] {
              // The count lies beside the snapshot in the payload, not inside it. This entry
              // stands for 40 attempts and the plain one after it for one more, which makes 41.
              json counted = limit80;
              counted["payload"] = json{{"input_snapshot", refused80}, {"repeat_count", 40}}.dump();
              return counted;
          }(),
          limit80},
         {"Charge limit not applied (target 80%): the Mac did not take it (41 times)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the reply of the case before, so each case sees its own events alone.
        daemon.reply("get_evidence_events", json{{"status", "ok"}, {"events", c.events}});
        std::vector<std::string> titles;
        for (const auto& row : ticker.dashboardEvidenceEvents(8, "en", 80)) titles.push_back(row.title);
        EXPECT_EQ(titles, c.titles);
    }
}

// The log is read further back only while it holds more, and at most ten times as far, however
// long the retries have run.
TEST_F(DashboardEventTickerTest, TheLogIsReadFurtherBackOnlyWhileItHoldsMore) {
    // Has no payload, so the 80 in the expected titles comes from the current target passed to the
    // call.
    json refusal = entry("battery.cli_maintain", "battery_cli_maintain");
    refusal["result_state"] = "partial";
    struct Case {
        std::size_t logged;
        // The limits expected, in order. A second number means that the first read came back full
        // without filling the list.
        std::vector<std::int64_t> reads;
        const char* title;
    };
    // With 20 entries the first read of 24 comes back short, so the log is exhausted and one read
    // is enough. With 100 it comes back full and a read of 240 follows. With 1000 that one is full
    // too, but reading stops there, so the title counts the 240 entries read and not all that were
    // logged.
    const Case cases[] = {
        {20, {24}, "Charge limit not applied (target 80%): the Mac did not take it (20 times)"},
        {100, {24, 240}, "Charge limit not applied (target 80%): the Mac did not take it (100 times)"},
        {1000, {24, 240}, "Charge limit not applied (target 80%): the Mac did not take it (240 times)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        // A new daemon and a new ticker for each case, so that the recorded limits hold this
        // case's reads and no others.
        FakeDashboardDaemon log;
        // The parentheses matter: they make a vector of that many copies of the refusal, while
        // braces would make a list of two elements, the number and the refusal.
        log.reply("get_evidence_events",
                  json{{"status", "ok"}, {"events", json(std::vector<json>(c.logged, refusal))}});
        DashboardEventTicker reader{log, shippedLocalizer(),
                                    dashboard::LocalTimeText::fixedOffset(std::chrono::hours(9))};
        const auto rows = reader.dashboardEvidenceEvents(8, "en", 80);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].title, c.title);
        EXPECT_EQ(log.evidenceLimits(), c.reads);
    }
}

TEST_F(DashboardEventTickerTest, WaitingRowsWithoutEvents) {
    struct Case {
        const char* name;
        // An empty optional stands for a daemon that gives no reply at all.
        std::optional<json> reply;
        const char* english;
        const char* korean;
    };
    // Two situations are told apart. Without a usable reply, be it missing, an error or events
    // that are no array, the list says that it is waiting for the daemon. With a proper reply that
    // holds nothing to show, it says that there are no recent events.
    const Case cases[] = {
        {"no reply", std::nullopt, "Waiting for policy events from quillmar-node",
         "quillmar-node의 정책 이벤트를 기다리는 중"},
        {"error reply", json{{"status", "error"}}, "Waiting for policy events from quillmar-node",
         "quillmar-node의 정책 이벤트를 기다리는 중"},
        {"no events array", json{{"status", "ok"}, {"events", "none"}}, "Waiting for policy events from quillmar-node",
         "quillmar-node의 정책 이벤트를 기다리는 중"},
        {"nothing shown", json{{"status", "ok"}, {"events", {{{"policy_id", "update"}}}}},
         "No recent fan, battery or sleep events", "최근 팬, 배터리, 잠자기 이벤트가 없습니다"},
        {"empty", json{{"status", "ok"}, {"events", json::array()}}, "No recent fan, battery or sleep events",
         "최근 팬, 배터리, 잠자기 이벤트가 없습니다"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        daemon.reply("get_evidence_events", c.reply);
        const auto english = ticker.dashboardEvidenceEvents(8, "en", 80);
        const auto korean = ticker.dashboardEvidenceEvents(8, "ko", 80);
        // The list is never left blank in these cases: one grey row takes the place of the events.
        // The size is asserted first because the lines after it index into the vector.
        ASSERT_EQ(english.size(), 1u);
        EXPECT_EQ(english[0].kind, "Waiting");
        EXPECT_EQ(english[0].title, c.english);
        EXPECT_EQ(english[0].detail, "--:--:--");
        EXPECT_EQ(tokenName(english[0].color), "grey");
        ASSERT_EQ(korean.size(), 1u);
        EXPECT_EQ(korean[0].kind, "대기");
        EXPECT_EQ(korean[0].title, c.korean);
    }
}

}  // namespace
}  // namespace quillmar::testing
