// Whether the Mac took a setting: the one answer the dashboard, the power page and the fan page
// all give, worked out from the daemon's records and held by the state objects they share.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/ControlCore/BatteryCareState.h"
#include "Quillmar/ControlCore/FanDecisionReading.h"
#include "Quillmar/ControlCore/FanState.h"
#include "Quillmar/ControlCore/SettingVerdict.h"
#include "platform/core/DefaultsStore.h"

namespace quillmar::testing {
namespace {

using controlcore::SettingVerdict;
using State = SettingVerdict::State;

// The battery care state fed the daemon's charge records as the dashboard reads them.
struct ChargeRecordReader {
    void read(const nlohmann::json& record) {
        state.lastChargeApply = record;
        state.lastChargeApplyStatus = record["status"].get<std::string>();
        state.lastChargeApplySummary.reset();
        battery.noteChargeApply(state);
    }

    platform::InMemoryDefaultsStore defaults;
    controlcore::BatteryCareState battery{defaults};
    shared::PowerPolicyState state;
};

TEST(SettingVerdict, TheChargePolicyIsInForceOnlyWhenTheLastApplySucceeded) {
    struct Case {
        std::optional<std::string> status;
        std::optional<std::string> summary;
        std::optional<SettingVerdict> verdict;
        std::string errorCode = "";
    };
    const std::string firmware =
        "the battery's firmware set its charge end threshold to 80 % when asked for 60 %: it keeps only some "
        "thresholds";
    const std::vector<Case> cases = {
        {"success", "limit applied", SettingVerdict{State::inForce, ""}},
        {"error", "SMC write failed for CHTE", SettingVerdict{State::refused, "SMC write failed for CHTE"}},
        // The battery itself refused and the daemon says so: its reason is one to show.
        {"error", firmware, SettingVerdict{State::refused, firmware, false, true}, "ERR_BATTERY_LIMIT_REFUSED"},
        {"error", "", SettingVerdict{State::refused, "error"}, "ERR_BATTERY_LIMIT_REFUSED"},
        {"partial", std::nullopt, SettingVerdict{State::refused, "partial"}},
        {"error", "", SettingVerdict{State::refused, "error"}},
        // Held but not carried to the hardware yet, or charging handed to the system: no claim.
        {"unknown", "battery policy has not been applied yet", SettingVerdict{}},
        {"yield", "system charging", SettingVerdict{}},
        // A state that does not say changes nothing.
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        shared::PowerPolicyState policy;
        policy.lastChargeApplyStatus = c.status;
        policy.lastChargeApplySummary = c.summary;
        if (!c.errorCode.empty()) policy.lastChargeApply = nlohmann::json{{"error_code", c.errorCode}};
        const auto verdict = SettingVerdict::ofChargeApply(policy);
        EXPECT_EQ(verdict, c.verdict) << c.status.value_or("(none)");
        // Only the battery's own words are shown beside a refusal.
        if (verdict && verdict->refused()) {
            EXPECT_EQ(verdict->shownReason(), verdict->reasonInWords ? c.summary.value_or("") : "") << c.errorCode;
        }
    }
}

TEST(SettingVerdict, OnlyACurveDecisionSaysWhetherTheFansFollowTheCurve) {
    struct Case {
        std::string policy;
        std::string action;
        std::string result;
        SettingVerdict verdict;
        std::string summary = "팬 커브 정책을 적용했습니다.";
    };
    const std::string reason =
        "fan 1: the thinkpad_acpi driver does not let programs control the fan: it allows it only "
        "when loaded with the option fan_control=1 (operation not permitted)";
    const std::vector<Case> cases = {
        {"fan.curve", "apply_fan_targets", "success", {State::inForce, ""}},
        {"fan.curve", "apply_fan_targets", "partial", {State::refused, "apply_fan_targets: partial"}},
        {"fan.curve", "fan_write_rejected", "blocked", {State::refused, "fan_write_rejected: blocked"}},
        {"fan.survival_override", "apply_fan_targets", "partial", {State::refused, "apply_fan_targets: partial"}},
        // The machine said no and why: its reason is the verdict's.
        {"fan.curve", "apply_fan_targets", "refused", {State::refused, reason, false, true}, reason},
        // Back on the system's control: whatever became of it, no curve is refused.
        {"fan.restore_auto", "apply_fan_targets", "success", {}},
        {"fan.restore_auto", "apply_fan_targets", "partial", {}},
    };
    for (const auto& c : cases) {
        shared::EvidenceEvent event;
        event.policyID = c.policy;
        event.action = c.action;
        event.resultState = c.result;
        event.summary = c.summary;
        const auto verdict = SettingVerdict::ofFanDecision(event);
        EXPECT_EQ(verdict, c.verdict) << c.policy << " " << c.result;
        // The machine's reason is shown; the daemon's codes are not.
        EXPECT_EQ(verdict.shownReason(), c.result == "refused" ? reason : "") << c.policy << " " << c.result;
    }
}

// The state objects announce a verdict once, when it changes: every page redraws on it, and a
// refresh every two seconds that repeats it must not redraw them all.
TEST(SettingVerdict, TheStateObjectsAnnounceAVerdictOnlyWhenItChanges) {
    platform::InMemoryDefaultsStore defaults;
    controlcore::BatteryCareState battery(defaults);
    controlcore::FanState fan(defaults);
    int chargeAnnouncements = 0;
    int fanAnnouncements = 0;
    auto chargeWatch = battery.chargeVerdict.subscribe([&](const auto&) { ++chargeAnnouncements; });
    auto fanWatch = fan.curveVerdict.subscribe([&](const auto&) { ++fanAnnouncements; });

    shared::PowerPolicyState refused;
    refused.lastChargeApplyStatus = "error";
    refused.lastChargeApplySummary = "SMC write failed for CH0B";
    battery.noteChargeApply(refused);
    battery.noteChargeApply(refused);
    EXPECT_TRUE(battery.chargeVerdict.value().refused());
    EXPECT_EQ(chargeAnnouncements, 1);
    battery.noteChargeApply(shared::PowerPolicyState{});  // says nothing of the hardware
    EXPECT_TRUE(battery.chargeVerdict.value().refused());
    EXPECT_EQ(chargeAnnouncements, 1);

    shared::EvidenceEvent decision;
    decision.policyID = "fan.curve";
    decision.action = "apply_fan_targets";
    decision.resultState = "success";
    fan.noteFanDecision(decision);
    fan.noteFanDecision(decision);
    EXPECT_TRUE(fan.curveVerdict.value().inForce());
    EXPECT_EQ(fanAnnouncements, 1);
    fan.forgetCurveVerdict();
    fan.forgetCurveVerdict();
    EXPECT_EQ(fan.curveVerdict.value(), SettingVerdict{});
    EXPECT_EQ(fanAnnouncements, 2);
}

// After the daemon handed the fans back (a restart, a hardware fault) and took them again, its
// log keeps the curve's row from before: a repeat within ten minutes makes no new row. That row
// stands for the curve once the daemon says it runs the policy and a tick has run.
TEST(FanDecisionReading, TheCurvesRowStandsForTheCurveRunAgainWithoutANewRow) {
    using controlcore::FanDecisionReading;
    const auto at = [](const char* createdAt, const char* policy, const char* result, const char* trigger) {
        shared::EvidenceEvent event;
        event.policyID = policy;
        event.action = "apply_fan_targets";
        event.resultState = result;
        event.trigger = trigger;
        event.createdAt = createdAt;
        return event;
    };
    const auto curve = at("2026-05-01 10:00:00", "fan.curve", "success", "policy_tick");
    const auto handBack = at("2026-05-01 10:04:00", "fan.restore_auto", "success", "policy_restore_auto");
    shared::PowerPolicyState running;
    running.fanPolicyEnabled = true;
    running.appLeaseActive = true;
    shared::PowerPolicyState leaseGone = running;
    leaseGone.appLeaseActive = false;
    shared::PowerPolicyState policyOff = running;
    policyOff.fanPolicyEnabled = false;
    const auto now = [](const char* text) { return *shared::EvidenceEvent::parseTime(text); };
    struct Case {
        const char* what;
        FanDecisionReading::Records records;
        std::optional<shared::EvidenceEvent> decisive;
    };
    const Case cases[] = {
        {"the curve run again", {handBack, curve, running, now("2026-05-01 10:05:00")}, curve},
        {"no tick since the hand-back", {handBack, curve, running, now("2026-05-01 10:04:01")}, handBack},
        {"a success now would have made a row", {handBack, curve, running, now("2026-05-01 10:10:30")}, handBack},
        {"the lease is gone", {handBack, curve, leaseGone, now("2026-05-01 10:05:00")}, handBack},
        {"the policy is off", {handBack, curve, policyOff, now("2026-05-01 10:05:00")}, handBack},
        {"no policy read", {handBack, curve, std::nullopt, now("2026-05-01 10:05:00")}, handBack},
        {"the curve's row is a failure",
         {handBack, at("2026-05-01 10:00:00", "fan.curve", "partial", "policy_tick"), running,
          now("2026-05-01 10:05:00")},
         handBack},
        {"the curve's row came from a send",
         {handBack, at("2026-05-01 10:00:00", "fan.curve", "success", "ipc_set_fan_config"), running,
          now("2026-05-01 10:05:00")},
         handBack},
        {"the newest is the curve's", {curve, curve, running, now("2026-05-01 10:05:00")}, curve},
        {"nothing read", {std::nullopt, curve, running, now("2026-05-01 10:05:00")}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FanDecisionReading::decisive(c.records), c.decisive) << c.what;
    EXPECT_TRUE(SettingVerdict::ofFanDecision(*FanDecisionReading::decisive(cases[0].records)).inForce());
}

// Read from the daemon, the curve's row and the policy are asked for only when the newest fan
// decision leaves them worth reading, and a newest decision the caller has already read is not
// asked for again.
TEST(FanDecisionReading, ReadsTheCurvesRowAndThePolicyOnlyWhenTheNewestAsksForThem) {
    using controlcore::FanDecisionReading;
    const auto at = [](const char* createdAt, const char* policy, const char* trigger) {
        shared::EvidenceEvent event;
        event.policyID = policy;
        event.resultState = "success";
        event.trigger = trigger;
        event.createdAt = createdAt;
        return event;
    };
    const auto curve = at("2026-05-01 10:00:00", "fan.curve", "policy_tick");
    const auto handBack = at("2026-05-01 10:04:00", "fan.restore_auto", "policy_restore_auto");
    shared::PowerPolicyState running;
    running.fanPolicyEnabled = true;
    running.appLeaseActive = true;
    const auto now = *shared::EvidenceEvent::parseTime("2026-05-01 10:05:00");
    struct Case {
        const char* what;
        std::optional<shared::EvidenceEvent> newestInTheLog;
        std::optional<shared::EvidenceEvent> alreadyRead;
        std::optional<shared::EvidenceEvent> decisive;
        std::vector<std::string> asked;  // the prefixes asked for, then "policy" when it was
    };
    const Case cases[] = {
        {"the curve is the newest", curve, std::nullopt, curve, {"fan."}},
        {"a hand-back is the newest", handBack, std::nullopt, curve, {"fan.", "fan.curve", "policy"}},
        {"the caller read the hand-back", std::nullopt, handBack, curve, {"fan.curve", "policy"}},
        {"the caller read the curve", handBack, curve, curve, {}},
        {"the log holds no fan decision", std::nullopt, std::nullopt, std::nullopt, {"fan."}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> asked;
        const FanDecisionReading::Source source{
            .events =
                [&](std::int64_t limit, const std::string& prefix) {
                    EXPECT_EQ(limit, 1) << c.what;
                    asked.push_back(prefix);
                    const auto& row = prefix == "fan.curve" ? std::optional(curve) : c.newestInTheLog;
                    return std::optional(row ? std::vector{*row} : std::vector<shared::EvidenceEvent>{});
                },
            .policy =
                [&] {
                    asked.push_back("policy");
                    return std::optional(running);
                }};
        EXPECT_EQ(FanDecisionReading::read(source, now, c.alreadyRead), c.decisive) << c.what;
        EXPECT_EQ(asked, c.asked) << c.what;
    }
}

// The daemon answers a send of the charge policy at once and carries it to the hardware after:
// what it said of the policy before is no word on the new one. From a daemon that names no
// policy epoch, a send starts unconfirmed and stays so until the daemon's record changes, or
// already describes what was sent.
TEST(SettingVerdict, ANewChargeSendWaitsForTheDaemonsRecordOfIt) {
    using nlohmann::json;
    const json released = {{"status", "success"}, {"operation", "disable"}, {"target_limit", 100}};
    const json held80 = {{"status", "success"}, {"operation", "maintain"}, {"target_limit", 80}};
    const json refused80 = {{"status", "partial"}, {"operation", "maintain"}, {"target_limit", 80}};
    const json refusedRelease = {{"status", "partial"}, {"operation", "disable"}, {"target_limit", 100}};
    const json held70 = {{"status", "success"}, {"operation", "battery_cli_maintain"}, {"target_limit", 70}};
    controlcore::BatteryConfiguration limit80;
    limit80.chargeProtector = false;
    controlcore::BatteryConfiguration limit70 = limit80;
    limit70.limit = 70;
    controlcore::BatteryConfiguration off = limit80;
    off.enabled = false;
    controlcore::BatteryConfiguration protector = off;
    protector.chargeProtector = true;

    const SettingVerdict waiting{State::unconfirmed, {}, true};
    const SettingVerdict inForce{State::inForce, {}};
    struct Case {
        const char* what;
        json before;  // the record the app knew when it sent
        controlcore::BatteryConfiguration sent;
        std::vector<std::pair<json, SettingVerdict>> reads;  // each read's record and the verdict after it
    };
    const Case cases[] = {
        {"switched on while the Mac refuses the charge keys",
         released,
         limit80,
         {{released, waiting}, {released, waiting}, {refused80, {State::refused, "partial"}}}},
        {"switched off while writes fail",
         held80,
         off,
         {{held80, waiting}, {refusedRelease, {State::refused, "partial"}}}},
        {"a new limit", held80, limit70, {{held80, waiting}, {held70, inForce}}},
        {"a change the hardware already holds", held80, limit80, {{held80, inForce}}},
        {"the protector's own limits", released, protector, {{released, waiting}, {held70, inForce}}},
        {"a release the hardware already made", released, off, {{released, inForce}}},
    };
    for (const auto& c : cases) {
        ChargeRecordReader rig;
        auto& battery = rig.battery;
        const auto read = [&](const nlohmann::json& record) { rig.read(record); };
        read(c.before);
        const auto send = battery.noteChargeSend(c.sent);
        EXPECT_EQ(battery.chargeVerdict.value(), waiting) << c.what;
        battery.noteChargeSendAnswer(send, {controlcore::ChargeSendAnswer::Storage::stored, std::nullopt});
        EXPECT_EQ(battery.chargeVerdict.value(), waiting) << c.what << ": the reply";
        for (const auto& [record, verdict] : c.reads) {
            read(record);
            EXPECT_EQ(battery.chargeVerdict.value(), verdict) << c.what << ": " << record.dump();
        }
    }
}

// A daemon that names the policy epoch it stored a send as is answered only by the record of
// the pass for that epoch: the record of the send before, however late or however much it looks
// like the new one, never says "applied" for a send the Mac then refuses.
TEST(SettingVerdict, OnlyTheRecordOfItsOwnEpochAnswersASend) {
    using nlohmann::json;
    using Storage = controlcore::ChargeSendAnswer::Storage;
    const auto record = [](const char* status, const char* operation, int limit, std::optional<int> epoch) {
        json made = {{"status", status}, {"operation", operation}, {"target_limit", limit}};
        if (epoch) made["battery_policy_epoch"] = *epoch;
        return made;
    };
    controlcore::BatteryConfiguration limit80;
    limit80.chargeProtector = false;
    controlcore::BatteryConfiguration limit70 = limit80;
    limit70.limit = 70;
    controlcore::BatteryConfiguration off = limit80;
    off.enabled = false;

    const SettingVerdict waiting{State::unconfirmed, {}, true};
    const SettingVerdict inForce{State::inForce, {}};
    const SettingVerdict refused{State::refused, "partial"};
    // One step of a case: a read of the daemon's record, or a reply to the first or second send.
    struct Step {
        std::optional<json> read;
        int replyTo = 0;  // 1 or 2: the reply to that send
        controlcore::ChargeSendAnswer answer{};
        SettingVerdict after;
    };
    struct Case {
        const char* what;
        controlcore::BatteryConfiguration first, second;
        std::vector<Step> steps;
    };
    const auto storedAs = [](int epoch) { return controlcore::ChargeSendAnswer{Storage::stored, epoch}; };
    const auto readOf = [](json made, SettingVerdict after) { return Step{std::move(made), 0, {}, std::move(after)}; };
    const auto replyOf = [](int send, controlcore::ChargeSendAnswer answer, SettingVerdict after) {
        return Step{std::nullopt, send, answer, std::move(after)};
    };
    const Case cases[] = {
        {"the previous send's record arrives after the next send went out",
         limit70,
         limit80,
         {replyOf(1, storedAs(5), waiting), replyOf(2, storedAs(6), waiting),
          readOf(record("success", "maintain", 70, 5), waiting), readOf(record("success", "maintain", 80, 4), waiting),
          readOf(record("partial", "maintain", 80, 6), refused)}},
        {"the previous send's reply arrives after the next send went out",
         limit70,
         limit80,
         {readOf(record("success", "maintain", 80, 4), waiting), replyOf(1, storedAs(5), waiting),
          readOf(record("success", "maintain", 70, 5), waiting), replyOf(2, storedAs(6), waiting),
          readOf(record("partial", "maintain", 80, 6), refused)}},
        {"the pass answers before the reply does",
         limit70,
         limit80,
         {readOf(record("partial", "maintain", 80, 6), waiting), replyOf(2, storedAs(6), refused)}},
        {"a refused release after a held limit",
         limit80,
         off,
         {replyOf(2, storedAs(8), waiting), readOf(record("success", "maintain", 80, 7), waiting),
          readOf(record("partial", "disable", 100, 8), refused)}},
        {"a newer epoch stored over the send answers it",
         limit70,
         limit80,
         {replyOf(2, storedAs(6), waiting), readOf(record("success", "maintain", 80, 7), inForce)}},
        {"a record without an epoch answers no send",
         limit70,
         limit80,
         {replyOf(2, storedAs(6), waiting), readOf(record("success", "disable", 100, std::nullopt), waiting)}},
        {"a send the daemon refused to store leaves the record in force",
         limit70,
         limit80,
         {readOf(record("success", "maintain", 70, 5), waiting),
          replyOf(2, {Storage::refused, std::nullopt}, inForce)}},
    };
    for (const auto& c : cases) {
        ChargeRecordReader rig;
        auto& battery = rig.battery;
        const auto read = [&](const nlohmann::json& record) { rig.read(record); };
        read(record("success", "maintain", 80, 4));
        const std::uint64_t sends[] = {battery.noteChargeSend(c.first), battery.noteChargeSend(c.second)};
        EXPECT_EQ(battery.chargeVerdict.value(), waiting) << c.what;
        int at = 0;
        for (const auto& step : c.steps) {
            ++at;
            if (step.read) read(*step.read);
            if (step.replyTo) battery.noteChargeSendAnswer(sends[step.replyTo - 1], step.answer);
            EXPECT_EQ(battery.chargeVerdict.value(), step.after) << c.what << ", step " << at;
        }
    }
}

// A daemon started again numbers its policies from the start: a send the one before had not
// recorded waits no longer for its epoch once the daemon was seen gone; the new daemon's next
// record gives the verdict.
TEST(SettingVerdict, ADaemonSeenGoneNoLongerOwesASendItsRecord) {
    platform::InMemoryDefaultsStore defaults;
    controlcore::BatteryCareState battery(defaults);
    const auto send = battery.noteChargeSend(battery.configuration());
    battery.noteChargeSendAnswer(send, {controlcore::ChargeSendAnswer::Storage::stored, 57});
    battery.forgetChargeSend();
    EXPECT_EQ(battery.chargeVerdict.value(), SettingVerdict{}) << "unknown, and no longer awaiting";
    shared::PowerPolicyState fresh;
    fresh.lastChargeApply = nlohmann::json{{"status", "success"}, {"battery_policy_epoch", 2}};
    fresh.lastChargeApplyStatus = "success";
    battery.noteChargeApply(fresh);
    EXPECT_TRUE(battery.chargeVerdict.value().inForce());
}

// The reply to a send is read for what it says of that send, not of the apply before it.
TEST(SettingVerdict, AChargeSendsReplySaysWhetherItWasStored) {
    using controlcore::ChargeSendAnswer;
    using controlcore::ConfigurationOutcome;
    using nlohmann::json;
    using Storage = ChargeSendAnswer::Storage;
    const json stateAfterPartial = {
        {"status", "partial"}, {"battery_policy_epoch", 9}, {"last_charge_apply", json::object()}};
    struct Case {
        const char* what;
        std::optional<json> reply;
        ChargeSendAnswer answer;
        ConfigurationOutcome outcome;
    };
    const Case cases[] = {
        {"no reply", std::nullopt, {Storage::unanswered, std::nullopt}, ConfigurationOutcome::unreachable},
        {"stored",
         json{{"status", "ok"}, {"battery_policy_epoch", 3}},
         {Storage::stored, 3},
         ConfigurationOutcome::accepted},
        {"stored after an apply that failed", stateAfterPartial, {Storage::stored, 9}, ConfigurationOutcome::accepted},
        {"in force but not saved",
         json{{"status", "error"}, {"code", "ERR_USER_SETTINGS_PERSISTENCE"}, {"battery_policy_epoch", 4}},
         {Storage::stored, 4},
         ConfigurationOutcome::refused},
        {"refused before storing",
         json{{"status", "error"}, {"message", "invalid limit"}},
         {Storage::refused, std::nullopt},
         ConfigurationOutcome::refused},
        {"a daemon that names no epoch",
         json{{"status", "partial"}, {"last_charge_apply", json::object()}},
         {Storage::stored, std::nullopt},
         ConfigurationOutcome::partial},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChargeSendAnswer::ofReply(c.reply), c.answer) << c.what;
        EXPECT_EQ(ChargeSendAnswer::outcomeOf(c.reply), c.outcome) << c.what;
    }
}

}  // namespace
}  // namespace quillmar::testing
