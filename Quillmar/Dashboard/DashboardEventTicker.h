#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/Dashboard/DashboardDaemonReader.h"
#include "Quillmar/Dashboard/DashboardEvent.h"
#include "Quillmar/Dashboard/LocalTimeText.h"
#include "Quillmar/L10n/Localizer.h"
#include "platform/core/Clock.h"

namespace quillmar::dashboard {

// Turns the daemon's evidence log into ticker rows: which domain an entry belongs to (fan,
// battery or sleep; others are not shown), a sentence in the user's language, the local time
// and, for battery entries, the charge target. Runs on the refresh's collection queue.
class DashboardEventTicker {
public:
    using json = nlohmann::json;

    // Every payload nests at most this deep where a target is looked for; deeper values are
    // not searched, so a hostile payload cannot exhaust the stack.
    static constexpr int kMaxPayloadDepth = 64;

    DashboardEventTicker(DashboardDaemonReader& daemon, const l10n::Localizer& localizer, LocalTimeText localTime)
        : daemon_(daemon), localizer_(localizer), localTime_(std::move(localTime)) {}

    // How much further back the log is read when retries have filled the newest entries: ten
    // times as far covers several minutes of retries, and each refresh still reads a few
    // hundred entries at most, not the whole log.
    static constexpr std::int64_t kWiderReadFactor = 10;

    // Asks for three times `limit` entries (at least 24) and returns the first `limit` rows of
    // those that belong to a domain, newest first; never empty: without a usable reply a
    // waiting row titled "dashboard.evidence.waiting", without a shown entry one titled
    // "dashboard.event.none". A change the daemon keeps retrying without carrying it out is
    // one row, not one per attempt: see `foldedRows`. When the rows are fewer than `limit` and
    // the log holds more, it is read once more, `kWiderReadFactor` times as far.
    // `read`, when given, receives the entries the rows were made of (newest first), or none
    // without a usable reply.
    std::vector<DashboardEvent> dashboardEvidenceEvents(
        std::int64_t limit, const std::string& lang, std::int64_t currentBatteryTarget,
        std::optional<std::vector<shared::EvidenceEvent>>* read = nullptr) const;
    // The same from a first read already made (of `firstReadSize(limit)` entries, asked together
    // with a refresh's other questions); only the wider read, where needed, is asked here.
    std::vector<DashboardEvent> dashboardEvidenceEvents(
        std::optional<std::vector<shared::EvidenceEvent>> firstRead, std::int64_t limit, const std::string& lang,
        std::int64_t currentBatteryTarget, std::optional<std::vector<shared::EvidenceEvent>>* read = nullptr) const;
    // How many entries the first read asks for.
    static std::int64_t firstReadSize(std::int64_t limit);

    // At most `limit` rows of `entries` (newest first). An entry that was not carried out and
    // repeats one already listed (same policy, action and sentence, which names the target and
    // the reason) adds to that row's count instead of a row of its own, until the same policy
    // logs something else; other policies' entries in between do not end the run. A row of
    // several attempts keeps the newest one's time and says how many there were.
    std::vector<DashboardEvent> foldedRows(const std::vector<shared::EvidenceEvent>& entries, std::int64_t limit,
                                           const std::string& lang, std::int64_t currentBatteryTarget) const;
    // The attempts one entry stands for: its payload's "repeat_count", else one.
    static std::int64_t timesLogged(const shared::EvidenceEvent& event);

    // The row of one evidence entry; none when it belongs to no domain.
    std::optional<DashboardEvent> dashboardEvent(const shared::EvidenceEvent& event, const std::string& lang,
                                                 std::int64_t currentBatteryTarget) const;

    // The first valid percentage (50…100) in the entry's JSON "payload" text, else `fallback`
    // when it is one, else none.
    static std::optional<std::int64_t> dashboardEventTargetPercent(const shared::EvidenceEvent& event,
                                                                   std::int64_t fallback);
    // Depth first: numbers, digit strings ("80%"), the target keys of an object before its
    // other values, array elements in order.
    static std::optional<std::int64_t> dashboardPercent(const json& value);

    // "HH:mm:ss" in local time for an ISO 8601 time (with or without fractional seconds) or a
    // "yyyy-MM-dd HH:mm:ss" UTC time; an unreadable text of up to 19 characters as it is, a
    // longer one as its last 8 characters; empty for empty.
    std::string dashboardEventTime(std::string_view text) const;
    static std::optional<platform::Clock::WallTime> parseEventTime(std::string_view text);

    std::string dashboardEventSentence(std::string_view domainKind, std::string_view policy, std::string_view trigger,
                                       std::string_view action, std::string_view result, std::string_view summary,
                                       std::optional<std::int64_t> targetPercent, const std::string& lang) const;
    // A result the daemon gives a change it did not carry out: "failed", "blocked", "partial"
    // or "error".
    static bool isRefusal(std::string_view result);
    // The language-pack key of why a change was not carried out: the reason the daemon logged
    // with it ("apply_reason" of its input snapshot), else one told by the entry's own words.
    static std::string refusalReason(const shared::EvidenceEvent& event, std::string_view domainKind);
    // The sentence of a change that was not carried out: what it was (with the target where a
    // charge limit names one), then why, in the user's language.
    std::string dashboardEventRefusal(std::string_view domainKind, std::string_view policy, std::string_view trigger,
                                      std::string_view action, std::string_view result, std::string_view summary,
                                      std::optional<std::int64_t> targetPercent, std::string_view reasonKey,
                                      const std::string& lang) const;
    // "battery", "fan" and "sleep" translated; any other kind as it is.
    std::string dashboardEventCategory(std::string_view domainKind, const std::string& lang) const;

private:
    DashboardDaemonReader& daemon_;
    const l10n::Localizer& localizer_;
    LocalTimeText localTime_;
};

}  // namespace quillmar::dashboard
