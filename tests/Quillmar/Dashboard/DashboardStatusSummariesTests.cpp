/*
 * Checks the texts, metric rows and colours with which the dashboard cards sum up fans, battery,
 * sleep, power state and Mac model. A test fills a view state and manager values, and summariesOf
 * turns them into an English and a Korean set of summaries that are compared with expected
 * strings. Whether a card may claim that a setting is applied depends on the charge and curve
 * verdicts in the manager values, so tests expecting such a claim pass them through inForce first.
 * Many tables also pin which setting wins when several are on at once.
 */
#include <gtest/gtest.h>

#include "Quillmar/Dashboard/DashboardStatusSummaries.h"
#include "tests/Quillmar/Dashboard/DashboardTestSupport.h"

namespace quillmar::testing {
namespace {

using dashboard::DashboardManagerValues;
using dashboard::DashboardStatusMetric;
using dashboard::DashboardStatusSummaries;
using dashboard::DashboardViewState;
using Metrics = std::vector<DashboardStatusMetric>;
using controlcore::SettingVerdict;

// The fans follow the curve and the Mac took the charge policy.
DashboardManagerValues inForce(DashboardManagerValues manager = {}) {
    // Without these two verdicts a charge limit or fan curve that is switched on reads as not
    // confirmed yet, and the tests for the ordinary wording would fail. The argument is a copy, so
    // the caller's values keep their own verdicts.
    manager.chargeVerdict = {SettingVerdict::State::inForce, {}};
    manager.curveVerdict = {SettingVerdict::State::inForce, {}};
    return manager;
}

// The same summaries in English and in Korean.
struct Both {
    DashboardStatusSummaries en;
    DashboardStatusSummaries ko;
};

Both summariesOf(const DashboardViewState& state, DashboardManagerValues manager = {}) {
    manager.selectedLanguage = "en";
    // Copied after the other values are settled, so the two sets differ in language alone. Any
    // selectedLanguage a test puts into its manager values is overwritten here.
    DashboardManagerValues korean = manager;
    korean.selectedLanguage = "ko";
    return {DashboardStatusSummaries(state, manager, shippedLocalizer()),
            DashboardStatusSummaries(state, korean, shippedLocalizer())};
}

TEST(DashboardStatusSummaries, FanSlotsAndSpeeds) {
    struct Case {
        std::int64_t fanCount, fan0, fan1;
        const char* slotsEn;
        const char* slotsKo;
        const char* speedEn;
        const char* speedKo;
    };
    // Zero or fewer fans read as fanless even with 1200 RPM in the first field. With two fans, one
    // at rest drops out of the range, so 0 and 1500 give "1500 RPM"; 2400 and 1200 are put in
    // rising order as "1200-2400"; equal speeds shrink to a single figure. With no speed above
    // zero, as for -5 and 0, the card says standby.
    const Case cases[] = {
        {-1, 1200, 0, "fanless", "팬 없음", "None", "없음"},
        {0, 1200, 0, "fanless", "팬 없음", "None", "없음"},
        {1, 0, 2000, "1 fan", "1개", "Standby", "대기"},  // a second fan is not read on a one-fan Mac
        {1, 1830, 0, "1 fan", "1개", "1830 RPM", "1830 RPM"},
        {2, 0, 1500, "2 fans", "2개", "1500 RPM", "1500 RPM"},
        {2, 2400, 1200, "2 fans", "2개", "1200-2400", "1200-2400"},
        {3, 1000, 1000, "3 fans", "3개", "1000 RPM", "1000 RPM"},
        {2, -5, 0, "2 fans", "2개", "Standby", "대기"},
    };
    for (const auto& c : cases) {
        DashboardViewState state;
        state.fanCount = c.fanCount;
        state.fan0RPM = c.fan0;
        state.fan1RPM = c.fan1;
        // Needed for each case: without this flag the speed summary is "-" whatever the RPM fields
        // hold, as the last part of this test shows.
        state.fanSpeedsKnown = true;
        const auto s = summariesOf(state);
        // A fan count of -1 must come out as 0 slots. The type is spelled out because std::max
        // cannot deduce one type from a 64-bit count and a plain int.
        EXPECT_EQ(s.en.dashboardFanSlots(), std::max<std::int64_t>(c.fanCount, 0));
        EXPECT_EQ(s.en.fanSlotSummary(), c.slotsEn) << c.fanCount;
        EXPECT_EQ(s.ko.fanSlotSummary(), c.slotsKo) << c.fanCount;
        EXPECT_EQ(s.en.fanSpeedRangeSummary(), c.speedEn) << c.fanCount << " " << c.fan0 << " " << c.fan1;
        EXPECT_EQ(s.ko.fanSpeedRangeSummary(), c.speedKo) << c.fanCount << " " << c.fan0 << " " << c.fan1;
    }
    // Fans no hardware profile has named yet (no daemon) are unknown, not none.
    DashboardViewState unnamed;
    unnamed.fanCountUnknown = true;
    unnamed.fanSpeedsKnown = true;
    // The braced list holds copies of both summaries for the whole loop, so the temporary pairs
    // they are taken from may end earlier.
    for (const auto& summary : {summariesOf(unnamed).en, summariesOf(unnamed).ko}) {
        EXPECT_EQ(summary.fanSlotSummary(), "-");
        EXPECT_EQ(summary.fanSpeedRangeSummary(), "-");
    }
    // Speeds nobody read are unknown, not fans at rest.
    DashboardViewState unread;
    unread.fanCount = 2;
    EXPECT_EQ(summariesOf(unread).en.fanSpeedRangeSummary(), "-");
    EXPECT_EQ(summariesOf(unread).ko.fanSpeedRangeSummary(), "-");
}

TEST(DashboardStatusSummaries, FanPolicyWinsOverManualWhichWinsOverTheSmartPreset) {
    struct Case {
        const char* name;
        bool policy;
        DashboardManagerValues manager;
        const char* primaryEn;
        const char* primaryKo;
        const char* subtitleEn;
        const char* subtitleKo;
        const char* controlEn;
        const char* controlKo;
    };
    // The first case turns on policy, manual mode and the smart preset together, and the third
    // repeats it without the policy, so each shows who wins. Fields a case does not name keep
    // their defaults, and those it names must follow the order in which the struct declares them,
    // as designated initializers require.
    const Case cases[] = {
        {"policy, unified",
         true,
         {.fanModeIsManual = true, .isUnifiedFanControl = true, .smartAppPresetEnabled = true},
         "Balance Mode",
         "균형 모드",
         "Balance Mode · Quillmar control active",
         "균형 모드 · Quillmar 제어 중",
         "Unified Curve",
         "통합 커브"},
        {"policy, per fan",
         true,
         {.isUnifiedFanControl = false},
         "Balance Mode",
         "균형 모드",
         "Balance Mode · Quillmar control active",
         "균형 모드 · Quillmar 제어 중",
         "Independent fans",
         "좌우 독립"},
        {"manual, unified",
         false,
         {.fanModeIsManual = true, .isUnifiedFanControl = true, .smartAppPresetEnabled = true},
         "Manual · Unified",
         "Manual 통합",
         "Balance Mode · Quillmar control active",
         "균형 모드 · Quillmar 제어 중",
         "Manual Unified",
         "수동 통합"},
        {"manual, per fan",
         false,
         {.fanModeIsManual = true, .isUnifiedFanControl = false},
         "Manual · Individual",
         "Manual 개별",
         "Balance Mode · Quillmar control active",
         "균형 모드 · Quillmar 제어 중",
         "Manual Split",
         "수동 개별"},
        {"smart preset",
         false,
         {.smartAppPresetEnabled = true},
         "Smart App",
         "Smart App",
         "Smart App Cooling waiting",
         "스마트 앱 쿨링 대기",
         "Auto",
         "자동"},
        {"system",
         false,
         {},
         "macOS Default",
         "macOS 기본",
         "macOS default fan control",
         "macOS 기본 팬 제어",
         "Auto",
         "자동"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DashboardViewState state;
        state.fanPolicyEnabled = c.policy;
        // Set for every case, but it shows up as "Balance Mode" only under the policy or manual
        // mode; the smart preset and system cases must ignore it.
        state.fanPresetName = "curve_balance";
        state.fanCount = 2;
        state.fan0RPM = 1200;
        state.fan1RPM = 2400;
        state.fanSpeedsKnown = true;
        // The curve verdict has to be in force here, or the subtitles that say control is active
        // would report an unconfirmed curve instead.
        const auto s = summariesOf(state, inForce(c.manager));
        EXPECT_EQ(s.en.fanPolicyDisplayName(), c.primaryEn);
        EXPECT_EQ(s.ko.fanPolicyDisplayName(), c.primaryKo);
        EXPECT_EQ(s.en.fanModeSummary(), c.subtitleEn);
        EXPECT_EQ(s.ko.fanModeSummary(), c.subtitleKo);
        EXPECT_EQ(s.en.fanControlSummary(), c.controlEn);
        EXPECT_EQ(s.ko.fanControlSummary(), c.controlKo);
        // The first row repeats the control summary just checked, and the other two reuse the slot
        // and speed texts: 1200 and 2400 RPM become "1200-2400".
        EXPECT_EQ(s.en.fanStatusMetrics(),
                  (Metrics{{"Control Mode", c.controlEn}, {"Fan Setup", "2 fans"}, {"Current Speed", "1200-2400"}}));
        EXPECT_EQ(s.ko.fanStatusMetrics(),
                  (Metrics{{"제어 방식", c.controlKo}, {"팬 구성", "2개"}, {"현재 속도", "1200-2400"}}));
    }
}

TEST(DashboardStatusSummaries, BatteryCard) {
    struct Case {
        const char* name;
        bool oneTimeFullCharge, protector, limit;
        const char* en;
        const char* ko;
    };
    // Each case switches off the strongest setting of the one before: a one-time full charge beats
    // the protector, the protector beats the limit, and with none left the card speaks of default
    // charging.
    const Case cases[] = {
        {"full charge", true, true, true, "Waiting to restore protection after full charge",
         "100% 완충 후 보호 설정 복귀 대기"},
        {"protector", false, true, true, "Power-Only / Charge Protector criteria",
         "Power-Only/차지 프로텍터 작동 기준 표시"},
        {"limit", false, false, true, "80% Charge limit applied", "80% 충전 제한 적용"},
        {"none", false, false, false, "macOS default charging", "macOS 기본 충전"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DashboardViewState state;
        state.hasBattery = true;
        state.batteryTarget = 80;
        state.oneTimeFullChargeActive = c.oneTimeFullCharge;
        state.chargeProtectorEnabled = c.protector;
        state.chargeLimitEnabled = c.limit;
        const auto s = summariesOf(state, inForce());
        EXPECT_EQ(s.en.batteryModeSummary(), c.en);
        EXPECT_EQ(s.ko.batteryModeSummary(), c.ko);
    }

    // The limit row keeps the target during a full charge; the protector band is always 5 %.
    DashboardViewState state;
    state.hasBattery = true;
    state.batteryTarget = 80;
    // A drop of 10 is set so that the "-5%" expected below cannot have come from this field.
    state.batteryDrop = 10;
    state.chargeLimitEnabled = true;
    state.chargeProtectorEnabled = true;
    state.oneTimeFullChargeActive = true;
    state.powerState = "charging_to_target";
    const auto s = summariesOf(state, inForce());
    EXPECT_EQ(s.en.batteryStatusMetrics(),
              (Metrics{{"Limit", "80%"}, {"Protector", "-5%"}, {"Status", "Charging to target"}}));
    EXPECT_EQ(s.ko.batteryStatusMetrics(), (Metrics{{"제한", "80%"}, {"프로텍터", "-5%"}, {"상태", "목표까지 충전"}}));
    state.chargeLimitEnabled = false;
    state.chargeProtectorEnabled = false;
    // Built again from the changed state. No verdict is passed this time: a limit that is off
    // reads "OFF" without one, unless a release was refused.
    const auto off = summariesOf(state);
    EXPECT_EQ(off.en.batteryStatusMetrics()[0].value, "OFF");
    EXPECT_EQ(off.ko.batteryStatusMetrics()[1].value, "꺼짐");

    // A desktop: its own texts whatever stale switches say.
    state.hasBattery = false;
    state.chargeLimitEnabled = true;
    // The limit was just switched on and still leaves no trace: without a battery the summary and
    // the three rows, labels included, are replaced.
    const auto desktop = summariesOf(state);
    EXPECT_EQ(desktop.en.batteryModeSummary(), "Desktop power monitoring mode");
    EXPECT_EQ(desktop.ko.batteryModeSummary(), "데스크탑 전원 관제 모드");
    EXPECT_EQ(desktop.en.batteryStatusMetrics(),
              (Metrics{{"Power", "AC/UPS monitoring"}, {"Heartbeat", "Settings tab"}, {"Battery features", "Hidden"}}));
    EXPECT_EQ(desktop.ko.batteryStatusMetrics(),
              (Metrics{{"전원", "AC/UPS 관제"}, {"Heartbeat", "설정 탭"}, {"배터리 기능", "숨김"}}));
}

// What a card says about a setting is the verdict every page shares: a charge limit and a fan
// curve the Mac refused read as not applied on the dashboard too, never as applied or in
// control; before the Mac has been seen to take them, as not confirmed.
TEST(DashboardStatusSummaries, ACardSaysApplyOnlyWhatTheMacTook) {
    DashboardViewState state;
    state.daemonStatus = "connected";
    state.hasBattery = true;
    state.batteryTarget = 80;
    state.chargeLimitEnabled = true;
    state.powerState = "charging_to_target";
    state.fanPolicyEnabled = true;
    state.fanPresetName = "curve_performance";
    state.fanCount = 2;

    DashboardManagerValues refused;
    // The reason given with a refusal stays out of the card texts checked below, which keep to a
    // general sentence in the chosen language.
    refused.chargeVerdict = {SettingVerdict::State::refused, "SMC write failed for CH0B"};
    refused.curveVerdict = {SettingVerdict::State::refused, "apply_fan_targets: partial"};
    const auto no = summariesOf(state, refused);
    EXPECT_EQ(no.en.batteryModeSummary(), "Charge setting not applied: the Mac did not take it");
    EXPECT_EQ(no.ko.batteryModeSummary(), "충전 설정 적용 안 됨: Mac이 받아들이지 않았습니다");
    // A refusal replaces the figure in the limit row; showing "80%" there would suggest that the
    // limit holds.
    EXPECT_EQ(no.en.batteryStatusMetrics()[0], (DashboardStatusMetric{"Limit", "Not applied"}));
    EXPECT_EQ(no.ko.batteryStatusMetrics()[0], (DashboardStatusMetric{"제한", "적용 안 됨"}));
    EXPECT_EQ(no.en.fanModeSummary(), "Fan curve not applied: the fans did not take it");
    EXPECT_EQ(no.ko.fanModeSummary(), "팬 커브 적용 안 됨: 팬이 받아들이지 않았습니다");

    // Default manager values carry no confirmation, which is how things stand before the Mac has
    // answered.
    const auto unknown = summariesOf(state);
    EXPECT_EQ(unknown.en.batteryModeSummary(),
              "Charge setting not confirmed yet: the Mac has not been seen to take it");
    EXPECT_EQ(unknown.ko.batteryModeSummary(), "충전 설정 확인 전: Mac이 받아들였는지 아직 알 수 없습니다");
    // While unconfirmed, the row still shows the wanted 80%; the doubt is voiced in the summary
    // line alone. A refusal, by contrast, changes both.
    EXPECT_EQ(unknown.en.batteryStatusMetrics()[0].value, "80%");
    EXPECT_EQ(unknown.en.fanModeSummary(), "Fan curve not confirmed yet: the fans have not been seen to follow it");
    EXPECT_EQ(unknown.ko.fanModeSummary(), "팬 커브 확인 전: 팬이 따르는지 아직 알 수 없습니다");

    // The state is the same as in the two rounds above; the verdict alone moves the texts from not
    // applied, through not confirmed, to applied.
    const auto yes = summariesOf(state, inForce());
    EXPECT_EQ(yes.en.batteryModeSummary(), "80% Charge limit applied");
    EXPECT_EQ(yes.en.fanModeSummary(), "Performance Mode · Quillmar control active");

    // The colours say the same: orange for a refusal, grey until confirmed, green once in force.
    DashboardViewState shown = state;
    // The colours come from a different class, built straight from state and manager values, so
    // they are checked apart from the texts to keep the two from drifting apart.
    EXPECT_EQ(tokenName(dashboard::DashboardValueFormats(shown, refused).fanActiveColor()), "orange");
    EXPECT_EQ(tokenName(dashboard::DashboardValueFormats(shown, refused).batteryActiveColor()), "orange");
    EXPECT_EQ(tokenName(dashboard::DashboardValueFormats(shown, {}).fanActiveColor()), "grey");
    EXPECT_EQ(tokenName(dashboard::DashboardValueFormats(shown, {}).batteryActiveColor()), "grey");
    EXPECT_EQ(tokenName(dashboard::DashboardValueFormats(shown, inForce()).fanActiveColor()), "green");
    EXPECT_EQ(tokenName(dashboard::DashboardValueFormats(shown, inForce()).batteryActiveColor()), "green");
}

// Switched off is not handed back until the Mac takes the release: a refused release reads as a
// limit still held, as the event log says, and one sent but not yet seen as not confirmed.
TEST(DashboardStatusSummaries, ALimitSwitchedOffIsDefaultChargingOnlyOnceReleased) {
    DashboardViewState state;
    state.daemonStatus = "connected";
    state.hasBattery = true;
    state.batteryTarget = 80;
    state.chargeLimitEnabled = false;
    state.chargeProtectorEnabled = false;
    // Taken alone, this power state reads as "Default", so the rows below show whether the verdict
    // overrides it.
    state.powerState = "unmanaged";

    DashboardManagerValues refused;
    refused.chargeVerdict = {SettingVerdict::State::refused, "partial"};
    const auto held = summariesOf(state, refused);
    EXPECT_EQ(held.en.batteryModeSummary(), "Charge limit not released: the Mac did not take the release");
    EXPECT_EQ(held.ko.batteryModeSummary(), "충전 제한 해제 안 됨: Mac이 해제를 받아들이지 않았습니다");
    EXPECT_EQ(held.en.batteryStatusMetrics()[0], (DashboardStatusMetric{"Limit", "Still held"}));
    EXPECT_EQ(held.ko.batteryStatusMetrics()[0], (DashboardStatusMetric{"제한", "해제 안 됨"}));
    // Nor is the Mac's state the default the policy's state names.
    EXPECT_EQ(held.en.batteryStatusMetrics()[2], (DashboardStatusMetric{"Status", "Still held"}));
    EXPECT_EQ(held.ko.batteryStatusMetrics()[2], (DashboardStatusMetric{"상태", "해제 안 됨"}));
    EXPECT_EQ(tokenName(dashboard::DashboardValueFormats(state, refused).batteryActiveColor()), "orange");

    DashboardManagerValues sent;
    // An unconfirmed verdict with its third member set to true stands for a release that was sent
    // but not yet seen taken.
    sent.chargeVerdict = {SettingVerdict::State::unconfirmed, {}, true};
    const auto waiting = summariesOf(state, sent);
    EXPECT_EQ(waiting.en.batteryModeSummary(),
              "Charge limit release not confirmed yet: the Mac has not been seen to take it");
    EXPECT_EQ(waiting.ko.batteryModeSummary(), "충전 제한 해제 확인 전: Mac이 받아들였는지 아직 알 수 없습니다");
    // The status stays blank here: "Default" would claim a release that nobody has seen, and
    // "Still held" a refusal that nobody has reported.
    EXPECT_EQ(waiting.en.batteryStatusMetrics()[2].value, "-");

    // With the limit off, a verdict in force means the release was taken, so default charging may
    // now be stated.
    const auto released = summariesOf(state, inForce());
    EXPECT_EQ(released.en.batteryModeSummary(), "macOS default charging");
    EXPECT_EQ(released.en.batteryStatusMetrics()[0], (DashboardStatusMetric{"Limit", "OFF"}));
    EXPECT_EQ(released.en.batteryStatusMetrics()[2], (DashboardStatusMetric{"Status", "Default"}));
}

TEST(DashboardStatusSummaries, PowerStates) {
    struct Case {
        const char* state;
        const char* en;
        const char* ko;
    };
    // Several daemon states share one text, such as the two hold states that both read "Protection
    // waiting". A state outside the table falls back to its display name; for " new_daemon_state "
    // that is the raw name with the outer blanks trimmed, the same in both languages.
    const Case cases[] = {
        {"charge_protector_hold_until_drop_floor", "Protection waiting", "보호 대기"},
        {"power_only_hold_until_drop_floor", "Protection waiting", "보호 대기"},
        {"charging_to_target", "Charging to target", "목표까지 충전"},
        {"charge_to_target", "Charging to target", "목표까지 충전"},
        {"power_only_at_target", "Holding target", "목표 유지"},
        {"safety_drain_active", "Drain", "드레인"},
        {"temporary_full_charge", "Full charge active", "완충 중"},
        {"unmanaged", "Default", "기본"},
        {"safety_drain_target", "Safety drain target", "드레인 목표"},  // by its display name
        {" new_daemon_state ", "new_daemon_state", "new_daemon_state"},
        {"Unmanaged", "Default", "기본"},  // not the table's (case matters): the display name
    };
    for (const auto& c : cases) {
        DashboardViewState state;
        state.powerState = c.state;
        const auto s = summariesOf(state);
        EXPECT_EQ(s.en.readablePowerState(), c.en) << c.state;
        EXPECT_EQ(s.ko.readablePowerState(), c.ko) << c.state;
    }
}

TEST(DashboardStatusSummaries, SleepCard) {
    struct Case {
        const char* name;
        bool daemonPrevents;
        DashboardManagerValues manager;
        const char* subtitleEn;
        const char* subtitleKo;
        const char* primaryEn;
        const char* primaryKo;
    };
    // System sleep prevention wins, whether it comes from the app's setting or from the daemon,
    // then display prevention, then the virtual display. The last two count as partial. The lock
    // on lid opening does not keep the Mac awake, so that case still reads as the default policy.
    const Case cases[] = {
        {"system and virtual",
         false,
         {.darkKeepAliveEnabled = true, .virtualDisplayEnabled = true},
         "System sleep prevention active",
         "시스템 잠자기 방지 적용 중",
         "Prevented",
         "방지 ON"},
        {"daemon", true, {}, "System sleep prevention active", "시스템 잠자기 방지 적용 중", "Prevented", "방지 ON"},
        {"display",
         false,
         {.displayKeepAliveEnabled = true, .virtualDisplayEnabled = true},
         "Display sleep prevention active",
         "디스플레이 절전 방지 적용 중",
         "Partial ON",
         "부분 ON"},
        {"virtual only",
         false,
         {.virtualDisplayEnabled = true},
         "Virtual clamshell ON",
         "가상 클램셸 설정 ON",
         "Partial ON",
         "부분 ON"},
        {"none",
         false,
         {.lockOnLidOpenEnabled = true},
         "macOS default sleep policy",
         "macOS 기본 잠자기 정책",
         "Default",
         "기본"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DashboardViewState state;
        // The daemon's share comes in through the view state and the app's settings through the
        // manager values; either source is enough for "Prevented".
        state.sleepDisabledByQuillmar = c.daemonPrevents;
        const auto s = summariesOf(state, c.manager);
        EXPECT_EQ(s.en.sleepModeSummary(), c.subtitleEn);
        EXPECT_EQ(s.ko.sleepModeSummary(), c.subtitleKo);
        EXPECT_EQ(s.en.sleepPrimaryValue(), c.primaryEn);
        EXPECT_EQ(s.ko.sleepPrimaryValue(), c.primaryKo);
    }

    DashboardViewState state;
    // With all three settings on, each row reports its own, whereas the summary line above names
    // the strongest. The daemon flag is left unset, so "Prevented" comes from the app's setting
    // here.
    const auto on = summariesOf(
        state, {.darkKeepAliveEnabled = true, .displayKeepAliveEnabled = true, .virtualDisplayEnabled = true});
    EXPECT_EQ(on.en.sleepStatusMetrics(),
              (Metrics{{"System", "Prevented"}, {"Display", "Display prevented"}, {"Clamshell", "Virtual ON"}}));
    EXPECT_EQ(on.ko.sleepStatusMetrics(),
              (Metrics{{"시스템", "방지 ON"}, {"디스플레이", "절전 방지"}, {"클램셸", "가상 ON"}}));
    const auto off = summariesOf(state);
    EXPECT_EQ(off.en.sleepStatusMetrics(),
              (Metrics{{"System", "macOS Default"}, {"Display", "Default"}, {"Clamshell", "Default"}}));
    EXPECT_EQ(off.ko.sleepStatusMetrics(),
              (Metrics{{"시스템", "macOS 기본"}, {"디스플레이", "기본"}, {"클램셸", "기본"}}));

    // Without the daemon, whether system sleep is held off is unknown; the app's own display
    // and clamshell settings still show.
    DashboardViewState stale;
    stale.daemonFiguresStale = true;
    // Left on to show that a stale figure is not believed: the system row must read "-" and not
    // "Prevented".
    stale.sleepDisabledByQuillmar = true;
    const auto gone = summariesOf(stale, {.displayKeepAliveEnabled = true});
    EXPECT_EQ(gone.en.sleepModeSummary(), "Unknown while quillmar-node is not answering");
    EXPECT_EQ(gone.ko.sleepModeSummary(), "quillmar-node가 응답하지 않아 알 수 없음");
    // Display prevention is on and would otherwise give "Partial ON", but with the system part
    // unknown the main value makes no claim at all.
    EXPECT_EQ(gone.en.sleepPrimaryValue(), "-");
    EXPECT_EQ(gone.en.sleepStatusMetrics(),
              (Metrics{{"System", "-"}, {"Display", "Display prevented"}, {"Clamshell", "Default"}}));
}

TEST(DashboardStatusSummaries, ModelLabel) {
    struct Case {
        const char* marketing;
        const char* model;
        const char* expected;
    };
    // A marketing name wins once trimmed, unless it is blank or "-". Then the model identifier
    // decides: "Mac14,6" gives a name with its chip, " Mac14,9 " is trimmed and gets the general
    // Apple Silicon label, and "MacBookPro18,3" is shown as it stands. With neither at hand the
    // label says the model is still being checked.
    const Case cases[] = {
        {" MacBook Pro · M3 \n", "Mac15,3", "MacBook Pro · M3"},
        {"-", "Mac14,6", "MacBook Pro · M2 Max"},
        {"  ", " Mac14,9 ", "MacBook Pro · Apple Silicon"},
        {"-", "", "Checking model"},
        {"-", "MacBookPro18,3", "MacBookPro18,3"},
    };
    for (const auto& c : cases) {
        DashboardViewState state;
        state.hardwareMarketingName = c.marketing;
        state.hardwareModel = c.model;
        // Only the English label is compared; both raw inputs are printed on failure because
        // blanks and line ends matter in these cases.
        EXPECT_EQ(summariesOf(state).en.dashboardModelLabel(), c.expected) << c.marketing << "|" << c.model;
    }
}

}  // namespace
}  // namespace quillmar::testing
