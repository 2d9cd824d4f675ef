/*
 * Turns entries of the daemon's log into translated ticker rows, mostly by searching their texts
 * for known words. A read of the log goes through foldedRows, which has dashboardEvent build a row
 * per entry and merges repeated failures into one. dashboardEvent finds the domain in one table,
 * then a sentence in one of two others, depending on whether the result counts as a refusal. The
 * first matching rule wins, so a rule's place matters as much as its words. Entries must arrive
 * newest first, because folding counts backwards in time, and no log data is kept between calls.
 */
#include "Quillmar/Dashboard/DashboardEventTicker.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "Quillmar/Dashboard/DashboardNumericText.h"
#include "Quillmar/L10n/L10n.h"
#include "Quillmar/UIKit/DS.h"
#include "shared/DaemonLink/LenientReplyFields.h"
#include "shared/Text/DecimalText.h"
#include "shared/Text/UnicodeText.h"

namespace quillmar::dashboard {
namespace {

using uikit::DS;
using uikit::DynamicColor;

// The colour is held as a function, so the table can be constexpr and the token is fetched only
// when a row is built.
struct DomainRule {
    std::string_view kind;
    std::array<std::string_view, 5> words;  // any of them, first rule wins; empty slots unused
    const DynamicColor& (*color)();
};

// Words match anywhere in the lowercased text, also inside longer words, so "recharge" counts as
// "charge". An entry that mentions both "fan" and "battery" becomes a fan row because that rule
// stands first; moving a rule moves such entries to another domain.
constexpr std::array<DomainRule, 3> kDomainRules = {{
    {"fan", {"fan", "rpm", "cool"}, &DS::cyan},
    {"battery", {"battery", "charge", "power", "drain", "heat"}, &DS::green},
    {"sleep", {"sleep", "clamshell", "display", "awake"}, &DS::blue},
}};

// A rule applies when its domain is equal and every condition it sets holds. Its words must be
// written in lowercase, since the text they are searched in has been lowercased.
struct SentenceRule {
    std::string_view domain;
    std::array<std::string_view, 2> anyOf;  // all empty: any text
    std::string_view alsoContains;          // empty: no further condition
    std::string_view without;               // empty: no further condition
    std::string_view key;
    bool withTarget;
};

// Narrow rules must stand before wider ones of the same domain. "maintain_stop" also contains
// "maintain", so with those two swapped a released limit would read as one switched on. Likewise
// "restore" and "user_disabled" come before "sleep", which a policy name may well contain too, and
// the fan rule without words catches whatever the fan rule above it left.
constexpr std::array<SentenceRule, 15> kSentenceRules = {{
    {"battery", {"maintain_stop"}, "", "", "dashboard.event.charge_limit.off", false},
    {"battery", {"vanilla"}, "", "", "dashboard.event.charge_limit.off", false},
    {"battery", {"enable_limit"}, "", "", "dashboard.event.charge_limit.on", true},
    {"battery", {"maintain"}, "", "", "dashboard.event.charge_limit.on", true},
    {"battery", {"adapter_only"}, "", "", "dashboard.event.charge_limit.on", true},
    {"battery", {"drain", "force_discharge"}, "stop", "", "dashboard.event.safety_drain.off", true},
    {"battery", {"drain", "force_discharge"}, "", "stop", "dashboard.event.safety_drain.on", true},
    {"battery", {"heat"}, "", "", "dashboard.event.heat_protection.applied", false},
    {"fan", {"hardware_absent"}, "", "", "dashboard.event.fan.hardware_absent", false},
    {"fan", {}, "", "", "dashboard.event.fan_curve.applied", false},
    {"sleep", {"sleep_unreachable"}, "", "", "dashboard.event.sleep.unreachable", false},
    {"sleep", {"restore"}, "", "", "dashboard.event.sleep_prevent.off", false},
    {"sleep", {"user_disabled"}, "", "", "dashboard.event.sleep_prevent.off", false},
    {"sleep", {"sleep", "awake"}, "", "", "dashboard.event.sleep_prevent.on", false},
    {"sleep", {"clamshell"}, "", "", "dashboard.event.virtual_clamshell.on", false},
}};

// A change the daemon logged as not carried out ("failed", "blocked", "partial", "error", or
// "refused" where the kernel said no) reads as not applied, never in the words of one that took
// place; the sentence is chosen by the same words as above.
constexpr std::array<SentenceRule, 15> kRefusalRules = {{
    {"battery", {"maintain_stop"}, "", "", "dashboard.event.charge_limit.not_released", false},
    {"battery", {"vanilla"}, "", "", "dashboard.event.charge_limit.not_released", false},
    {"battery", {"enable_limit"}, "", "", "dashboard.event.charge_limit.not_applied", true},
    {"battery", {"maintain"}, "", "", "dashboard.event.charge_limit.not_applied", true},
    {"battery", {"adapter_only"}, "", "", "dashboard.event.charge_limit.not_applied", true},
    {"battery", {"drain", "force_discharge"}, "stop", "", "dashboard.event.safety_drain.not_stopped", true},
    {"battery", {"drain", "force_discharge"}, "", "stop", "dashboard.event.safety_drain.not_applied", true},
    {"battery", {"heat"}, "", "", "dashboard.event.heat_protection.not_applied", false},
    {"battery", {}, "", "", "dashboard.event.battery.not_applied", false},
    {"fan", {"restore"}, "", "", "dashboard.event.fan_auto.not_restored", false},
    {"fan", {}, "", "", "dashboard.event.fan_curve.not_applied", false},
    {"sleep", {"restore", "user_disabled"}, "", "", "dashboard.event.sleep_prevent.not_released", false},
    {"sleep", {"sleep", "awake"}, "", "", "dashboard.event.sleep_prevent.not_applied", false},
    {"sleep", {"clamshell"}, "", "", "dashboard.event.virtual_clamshell.not_applied", false},
    {"sleep", {}, "", "", "dashboard.event.sleep.not_applied", false},
}};

// Compared with the whole result after lowercasing, not as substrings: "Failed" is a refusal,
// "failed_once" is not.
constexpr std::array<std::string_view, 5> kRefusalResults = {"failed", "blocked", "partial", "error", "refused"};

// The reasons the daemon names for a battery write it could not carry out ("apply_reason").
constexpr std::array<std::string_view, 8> kApplyReasons = {"hardware_refused", "helper_stopped", "helper_missing",
                                                           "battery_hot",      "battery_low",    "system_charging",
                                                           "unsupported",      "safety_check"};

// The keys that name a target, searched before an object's other values. "target_limit" is the
// name the daemon's own decision records use; without it the search fell through to the
// record's "battery_percent" and showed the current charge as the target.
constexpr std::array<std::string_view, 6> kTargetKeys = {
    "target_charge_limit", "targetChargeLimit", "charge_limit", "limit", "target", "target_limit"};

// An empty word would be found in every text, so it counts as not contained. This lets the unused
// slots of the tables' word arrays stay empty without matching.
bool contains(std::string_view text, std::string_view word) {
    return !word.empty() && text.find(word) != std::string_view::npos;
}

// Only a pair with both slots empty means "any text"; with one word given, the empty slot adds
// nothing and that word has to be found.
bool containsAny(std::string_view text, const std::array<std::string_view, 2>& words) {
    if (words[0].empty() && words[1].empty()) return true;
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return contains(text, word); });
}

// The space between parts keeps a word from matching across the border of two fields, as none of
// the rule words contains a space.
std::string joinedLowercase(std::initializer_list<std::string_view> parts) {
    std::string joined;
    bool first = true;
    for (auto part : parts) {
        if (!first) joined += ' ';
        joined += part;
        first = false;
    }
    return shared::UnicodeText::asciiLowercased(joined);
}

// The pointer leads into the table passed in and lives as long as that table. Both callers pass
// constexpr tables at namespace scope, so it stays valid for the whole run.
const SentenceRule* firstRule(const auto& rules, std::string_view domainKind, std::string_view words) {
    for (const auto& rule : rules) {
        if (rule.domain != domainKind || !containsAny(words, rule.anyOf)) continue;
        if (!rule.alsoContains.empty() && !contains(words, rule.alsoContains)) continue;
        if (!rule.without.empty() && contains(words, rule.without)) continue;
        return &rule;
    }
    return nullptr;
}

// Both ends are valid: 50 and 100 pass, 49 and 101 give none. The search in percentIn relies on
// this to pass over counters, timestamps and other numbers outside the range.
std::optional<std::int64_t> validPercent(std::int64_t value) {
    if (value < 50 || value > 100) return std::nullopt;
    return value;
}

// The search ends at the first valid percentage, not at the first number. A value that fails the
// range check gives none, and the caller's loop goes on to the next member or element. The
// outermost value has depth 0.
std::optional<std::int64_t> percentIn(const nlohmann::json& value, int depth) {
    if (depth > DashboardEventTicker::kMaxPayloadDepth) return std::nullopt;
    if (value.is_number()) {
        // Booleans are not numbers here; a fraction counts by its whole part.
        const std::int64_t whole = shared::LenientReplyFields::intValue(&value, -1);
        return validPercent(whole);
    }
    if (value.is_string()) {
        // Text around the digits is dropped before parsing, so "80%" gives 80; a string without a
        // parsable number gives none rather than an error.
        const auto digits = DashboardNumericText::numericCharacters(value.get_ref<const std::string&>(), false);
        const auto parsed = shared::DecimalText::parseInteger(digits);
        return parsed ? validPercent(*parsed) : std::nullopt;
    }
    if (value.is_object()) {
        // The target keys are tried in the order of their table, wherever they stand in the
        // object. For {"battery_percent": 72, "target_limit": 80} the answer is therefore 80,
        // although 72 is in range too.
        for (auto key : kTargetKeys) {
            const auto found = value.find(key);
            if (found == value.end()) continue;
            if (auto hit = percentIn(*found, depth + 1)) return hit;
        }
        for (const auto& [key, member] : value.items()) {
            // These members were already searched above without a hit, so walking them again would
            // only repeat the work at each level of nesting.
            if (std::find(kTargetKeys.begin(), kTargetKeys.end(), key) != kTargetKeys.end()) continue;
            if (auto hit = percentIn(member, depth + 1)) return hit;
        }
        return std::nullopt;
    }
    if (value.is_array()) {
        for (const auto& element : value)
            if (auto hit = percentIn(element, depth + 1)) return hit;
    }
    // Reached for null and booleans, and for arrays in which no element gave a hit.
    return std::nullopt;
}

}  // namespace

std::vector<DashboardEvent> DashboardEventTicker::dashboardEvidenceEvents(
    std::int64_t limit, const std::string& lang, std::int64_t currentBatteryTarget,
    std::optional<std::vector<shared::EvidenceEvent>>* read) const {
    // A missing reply is passed on as it is; the other overload turns it into the waiting row.
    return dashboardEvidenceEvents(daemon_.getEvidenceEvents(firstReadSize(limit), std::nullopt), limit, lang,
                                   currentBatteryTarget, read);
}

// Asking for more than the limit leaves room for entries that get no row or are folded. A limit of
// 5 gives 15, raised to 24; a limit of 10 gives 30; limits above 1000 count as 1000, so the result
// never exceeds 3000.
std::int64_t DashboardEventTicker::firstReadSize(std::int64_t limit) {
    return std::max<std::int64_t>(3 * std::clamp<std::int64_t>(limit, 1, 1000), 24);
}

// The entries are taken by value because they may be replaced by the wider read and are finally
// moved into `read`. The window has to be the size the first read really asked for, since a reply
// of at least that many entries is taken as a sign that the log goes on.
std::vector<DashboardEvent> DashboardEventTicker::dashboardEvidenceEvents(
    std::optional<std::vector<shared::EvidenceEvent>> entries, std::int64_t limit, const std::string& lang,
    std::int64_t currentBatteryTarget, std::optional<std::vector<shared::EvidenceEvent>>* read) const {
    const std::int64_t shown = std::clamp<std::int64_t>(limit, 1, 1000);
    const std::int64_t window = firstReadSize(limit);
    if (!entries) {
        if (read) read->reset();
        return {DashboardEvent::waiting("dashboard.evidence.waiting", lang, localizer_)};
    }
    auto events = foldedRows(*entries, shown, lang, currentBatteryTarget);
    // A change retried for minutes fills the newest entries on its own; folded it is one row,
    // and what happened before it lies further back in the log.
    const bool logHoldsMore = static_cast<std::int64_t>(entries->size()) >= window;
    // With a limit of 10, a first reply of 30 entries that yields fewer than 10 rows leads to a
    // second read of 300. The rows are then built afresh from the longer list, not appended,
    // because it is counted from the newest entry again. If the second read fails, the first rows
    // and entries stand.
    if (static_cast<std::int64_t>(events.size()) < shown && logHoldsMore) {
        if (auto further = daemon_.getEvidenceEvents(window * kWiderReadFactor, std::nullopt)) {
            events = foldedRows(*further, shown, lang, currentBatteryTarget);
            entries = std::move(further);
        }
    }
    // Moved only after the last use of the entries, so the caller receives the same list the rows
    // came from, also when no entry gave a row.
    if (read) *read = std::move(entries);
    if (events.empty()) return {DashboardEvent::waiting("dashboard.event.none", lang, localizer_)};
    return events;
}

// How many attempts one logged entry stands for: the daemon's log keeps a failure that repeats
// unchanged as one row with a "repeat_count" in its payload.
std::int64_t DashboardEventTicker::timesLogged(const shared::EvidenceEvent& event) {
    if (!event.payload) return 1;
    // With exceptions switched off, text that is not JSON yields a discarded value, which is not
    // an object and so counts as one attempt.
    const json parsed = json::parse(*event.payload, nullptr, false);
    if (!parsed.is_object()) return 1;
    const auto count = parsed.find("repeat_count");
    if (count == parsed.end() || !count->is_number_integer()) return 1;
    // A count of zero or less is raised to 1, so an entry never takes attempts away from its row.
    return std::max<std::int64_t>(1, count->get<std::int64_t>());
}

// Walks from the newest entry to the oldest, keeping open runs of failures. Suppose a policy's
// failure is followed by two older, identical ones, one of them with a "repeat_count" of 3: the
// result is a single row of 1 + 3 + 1 = 5 attempts. If a success of that policy lies between them,
// it closes the run, and the failures before it start a row of their own.
std::vector<DashboardEvent> DashboardEventTicker::foldedRows(const std::vector<shared::EvidenceEvent>& entries,
                                                             std::int64_t limit, const std::string& lang,
                                                             std::int64_t currentBatteryTarget) const {
    // A listed row that was not carried out, which older repeats of the same attempt add to.
    struct Run {
        std::string policy;
        std::string action;
        std::string title;
        // An index rather than a pointer, because `rows` may move its elements when it grows.
        std::size_t row;
    };
    const std::size_t shown = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    std::vector<DashboardEvent> rows;
    // Runs parallel to `rows`: each row added needs its count added in the same step.
    std::vector<std::int64_t> attempts;
    std::vector<Run> runs;
    for (const auto& entry : entries) {
        // Full rows alone do not end the walk: older entries can still add to the count of a
        // listed run. Only when no run is open can nothing further change.
        if (rows.size() >= shown && runs.empty()) break;
        auto row = dashboardEvent(entry, lang, currentBatteryTarget);
        // An entry without a domain is passed over before the runs are looked at, so it neither
        // gets a row nor ends a run.
        if (!row) continue;
        const bool refused = isRefusal(entry.resultState);
        const auto repeats = [&](const Run& run) {
            // The title must still be the plain sentence here. The note about repeats is therefore
            // added after the loop; added earlier, it would keep the next attempt from matching.
            return refused && run.policy == entry.policyID && run.action == entry.action && run.title == row->title;
        };
        // Whatever else the same policy logged ends its runs: what came before is another episode.
        std::erase_if(runs, [&](const Run& run) { return run.policy == entry.policyID && !repeats(run); });
        const auto run = std::find_if(runs.begin(), runs.end(), repeats);
        if (run != runs.end()) {
            attempts[run->row] += timesLogged(entry);
            continue;
        }
        // Once the list is full, new rows are dropped, but the entry has already closed the runs
        // of its policy above.
        if (rows.size() >= shown) continue;
        // Has to come before the row is added: rows.size() is then the index the row is about to
        // get, and its title has not been moved away yet.
        if (refused) runs.push_back({entry.policyID, entry.action, row->title, rows.size()});
        rows.push_back(std::move(*row));
        // A change that was carried out counts once whatever its payload says, so it never gets
        // the note about repeats.
        attempts.push_back(refused ? timesLogged(entry) : 1);
    }
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (attempts[index] < 2) continue;
        rows[index].title = l10n::L10n::format(localizer_.tr("dashboard.event.repeated", lang),
                                               {rows[index].title, std::to_string(attempts[index])});
    }
    return rows;
}

// The domain is chosen first, because the sentence, the reason, the tag and the colour all depend
// on it. The result takes no part in that choice; it decides between the two kinds of sentence,
// and a refusal is orange in every domain.
std::optional<DashboardEvent> DashboardEventTicker::dashboardEvent(const shared::EvidenceEvent& event,
                                                                   const std::string& lang,
                                                                   std::int64_t currentBatteryTarget) const {
    const std::string& policy = event.policyID;
    const std::string& action = event.action;
    const std::string& summary = event.summary;
    const std::string& trigger = event.trigger;

    const std::string words = joinedLowercase({policy, action, summary, trigger});
    const auto domain = std::find_if(kDomainRules.begin(), kDomainRules.end(), [&](const DomainRule& rule) {
        return std::any_of(rule.words.begin(), rule.words.end(),
                           [&](std::string_view word) { return contains(words, word); });
    });
    if (domain == kDomainRules.end()) return std::nullopt;

    const std::string& result = event.resultState;
    const std::string time = dashboardEventTime(event.createdAt);
    // The current battery target stands in when the payload names none, so an older entry may show
    // the target set now.
    const auto target = dashboardEventTargetPercent(event, currentBatteryTarget);
    const bool refused = isRefusal(result);
    return DashboardEvent{
        .kind = dashboardEventCategory(domain->kind, lang),
        .title = refused ? dashboardEventRefusal(domain->kind, policy, trigger, action, result, summary, target,
                                                 refusalReason(event, domain->kind), lang)
                         : dashboardEventSentence(domain->kind, policy, trigger, action, result, summary, target, lang),
        .detail = time.empty() ? std::string(DashboardEvent::kNoTime) : time,
        .color = refused ? DS::orange() : domain->color(),
    };
}

std::optional<std::int64_t> DashboardEventTicker::dashboardEventTargetPercent(const shared::EvidenceEvent& event,
                                                                              std::int64_t fallback) {
    // Only a JSON text: a payload sent as an object is not what the daemon writes.
    if (event.payload) {
        const json parsed = json::parse(*event.payload, nullptr, false);
        // A bare number or string is valid JSON too but is not searched, so a payload of just 80
        // leads to the fallback.
        if (parsed.is_object() || parsed.is_array()) {
            if (auto found = dashboardPercent(parsed)) return found;
        }
    }
    // The fallback passes the same range check, so a caller without a real target can pass 0 and
    // no target is shown.
    return validPercent(fallback);
}

std::optional<std::int64_t> DashboardEventTicker::dashboardPercent(const json& value) {
    return percentIn(value, 0);
}

std::optional<platform::Clock::WallTime> DashboardEventTicker::parseEventTime(std::string_view text) {
    return shared::EvidenceEvent::parseTime(text);
}

// Times that cannot be read are still shown, cut to the width of a clock time when they are long.
std::string DashboardEventTicker::dashboardEventTime(std::string_view text) const {
    if (text.empty()) return {};
    if (auto time = parseEventTime(text)) return localTime_.clockTime(*time);
    const std::size_t characters = shared::UnicodeText::characterCount(text);
    // 19 is the length of "yyyy-MM-dd HH:mm:ss". A text of 24 characters is split after the 16th,
    // and its last 8 are shown.
    if (characters <= 19) return std::string(text);
    const std::string head = shared::UnicodeText::prefix(text, characters - 8);
    // The cut is made at the byte length of the leading characters, so a character of several
    // bytes is not split.
    return std::string(text.substr(head.size()));
}

// Unlike the search for the domain, this one includes the result among the words. Fan entries
// always find a rule; a battery or sleep entry may find none, such as one that became a sleep
// entry through "display" alone, and then shows its own summary if that is fit to show.
std::string DashboardEventTicker::dashboardEventSentence(std::string_view domainKind, std::string_view policy,
                                                         std::string_view trigger, std::string_view action,
                                                         std::string_view result, std::string_view summary,
                                                         std::optional<std::int64_t> targetPercent,
                                                         const std::string& lang) const {
    const std::string words = joinedLowercase({policy, trigger, action, summary, result});
    std::string suffix;
    if (targetPercent) {
        const std::string percent = std::to_string(*targetPercent);
        suffix = l10n::L10n::format(localizer_.tr("dashboard.event.target_suffix", lang), {percent});
    }
    if (const auto* rule = firstRule(kSentenceRules, domainKind, words)) {
        return localizer_.tr(rule->key, lang) + (rule->withTarget ? suffix : std::string());
    }
    // The daemon writes its Korean summaries as internal notes; those get the generic sentence.
    if (!summary.empty() && !l10n::L10n::containsHangul(summary)) return std::string(summary);
    return localizer_.tr("dashboard.event.updated", lang);
}

bool DashboardEventTicker::isRefusal(std::string_view result) {
    const std::string lowered = shared::UnicodeText::asciiLowercased(result);
    return std::find(kRefusalResults.begin(), kRefusalResults.end(), lowered) != kRefusalResults.end();
}

// The logged reason comes first, then the result "blocked", then the policy's name, and last a
// default for the domain. The order matters: a blocked entry of a "helper_failure" policy is
// explained by the safety check, not by the helper.
std::string DashboardEventTicker::refusalReason(const shared::EvidenceEvent& event, std::string_view domainKind) {
    if (event.payload) {
        const json parsed = json::parse(*event.payload, nullptr, false);
        const json* snapshot =
            parsed.is_object() ? shared::LenientReplyFields::member(parsed, "input_snapshot") : nullptr;
        const json* reason =
            snapshot && snapshot->is_object() ? shared::LenientReplyFields::member(*snapshot, "apply_reason") : nullptr;
        if (reason && reason->is_string()) {
            const auto& code = reason->get_ref<const std::string&>();
            // Only listed codes may become part of a key. An unknown code falls through to the
            // reasons below instead of forming a key that the language packs may not have.
            if (std::find(kApplyReasons.begin(), kApplyReasons.end(), code) != kApplyReasons.end()) {
                return "dashboard.event.reason." + code;
            }
        }
    }
    // Entries that name no reason of their own: the words of the entry tell what stopped.
    const std::string policy = shared::UnicodeText::asciiLowercased(event.policyID);
    if (shared::UnicodeText::asciiLowercased(event.resultState) == "blocked")
        return "dashboard.event.reason.safety_check";
    if (contains(policy, "helper_failure")) return "dashboard.event.reason.helper_stopped";
    if (contains(policy, "cli_unavailable")) return "dashboard.event.reason.helper_missing";
    if (domainKind == "fan") return "dashboard.event.reason.fans_refused";
    if (domainKind == "sleep") return "dashboard.event.reason.sleep_refused";
    return "dashboard.event.reason.hardware_refused";
}

// Joins two separately translated parts through a translated pattern, which lets each language
// place them as it needs.
std::string DashboardEventTicker::dashboardEventRefusal(std::string_view domainKind, std::string_view policy,
                                                        std::string_view trigger, std::string_view action,
                                                        std::string_view result, std::string_view summary,
                                                        std::optional<std::int64_t> targetPercent,
                                                        std::string_view reasonKey, const std::string& lang) const {
    const std::string words = joinedLowercase({policy, trigger, action, summary, result});
    const auto* rule = firstRule(kRefusalRules, domainKind, words);
    // Each of the three domains ends its refusal rules with one that has no words, so this applies
    // only to a domain kind outside the table; the reason then stands alone.
    if (!rule) return localizer_.tr(reasonKey, lang);
    std::string what = localizer_.tr(rule->key, lang);
    if (rule->withTarget && targetPercent) {
        what +=
            l10n::L10n::format(localizer_.tr("dashboard.event.target_suffix", lang), {std::to_string(*targetPercent)});
    }
    const std::string why = localizer_.tr(reasonKey, lang);
    return l10n::L10n::format(localizer_.tr("dashboard.event.refused_reason", lang), {what, why});
}

// The tag comes from language-pack keys that differ from the domain names, so a new domain needs a
// line here or its raw name is shown.
std::string DashboardEventTicker::dashboardEventCategory(std::string_view domainKind, const std::string& lang) const {
    if (domainKind == "battery") return localizer_.tr("battery_sensor", lang);
    if (domainKind == "fan") return localizer_.tr("fan", lang);
    if (domainKind == "sleep") return localizer_.tr("dcs_sleep", lang);
    return std::string(domainKind);
}

}  // namespace quillmar::dashboard
