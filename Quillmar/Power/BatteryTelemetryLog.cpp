#include "Quillmar/Power/BatteryTelemetryLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

#include "platform/core/AtomicFile.h"
#include "platform/security/UniqueFd.h"
#include "shared/Json/JsonFieldReader.h"
#include "shared/Json/JsonNumbers.h"

namespace quillmar::power {
namespace {

using WallTime = platform::Clock::WallTime;
using shared::JsonFieldReader;

WallTime hoursBefore(WallTime time, double hours) {
    return time - std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(hours * 3600));
}

// Study times further out than this are no times at all (and would overflow the clock).
constexpr double kLatestPlausibleEpochSeconds = 1.0e11;

// One line of the study file as the history reads it: its time, its charge and whether the
// battery was charging; every other key is ignored. Nothing for a line that does not decode
// or has no charge.
std::optional<BatteryTelemetryRecord> studyRecord(const nlohmann::json& line) {
    if (!line.is_object()) return std::nullopt;
    const auto epoch = line.find("epoch_seconds");
    if (epoch == line.end()) return std::nullopt;
    const auto seconds = JsonFieldReader::number(*epoch);
    if (!seconds || std::abs(*seconds) > kLatestPlausibleEpochSeconds) return std::nullopt;

    std::optional<std::int64_t> charge;
    if (const auto value = line.find("state_of_charge_percent"); value != line.end() && !value->is_null()) {
        charge = JsonFieldReader::wholeNumber(*value);
        if (!charge) return std::nullopt;
    }
    std::optional<bool> charging;
    if (const auto value = line.find("is_charging"); value != line.end() && !value->is_null()) {
        if (!value->is_boolean()) return std::nullopt;
        charging = value->get<bool>();
    }
    if (!charge) return std::nullopt;
    return BatteryTelemetryRecord{
        .timestamp = WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(*seconds))),
        .percent = std::clamp<std::int64_t>(*charge, 0, 100),
        .temperature = std::nullopt,
        .isCharging = charging.value_or(false),
    };
}

bool earlier(const BatteryTelemetryRecord& a, const BatteryTelemetryRecord& b) {
    return a.timestamp < b.timestamp;
}

// Keeps `records` in time order after lines from `from` on were added: a file written in order
// costs no sort.
// False when it had to sort, which moves records already merged.
bool keepSorted(std::vector<BatteryTelemetryRecord>& records, std::size_t from) {
    const auto added = records.begin() + static_cast<std::ptrdiff_t>(from);
    const bool inOrder = std::is_sorted(added, records.end(), earlier) &&
                         (from == 0 || added == records.end() || !earlier(*added, *(added - 1)));
    if (!inOrder) std::stable_sort(records.begin(), records.end(), earlier);
    return inOrder;
}

std::int64_t secondOf(const BatteryTelemetryRecord& record) {
    return std::chrono::floor<std::chrono::seconds>(record.timestamp.time_since_epoch()).count();
}

using RecordIt = std::vector<BatteryTelemetryRecord>::const_iterator;

// One record per whole second; a study sample replaces a logged record of its second. Both
// runs are in time order, so one pass merges them.
void mergeInto(std::vector<BatteryTelemetryRecord>& merged, RecordIt logged, RecordIt loggedEnd, RecordIt studied,
               RecordIt studiedEnd) {
    while (logged != loggedEnd || studied != studiedEnd) {
        const auto second = logged == loggedEnd     ? secondOf(*studied)
                            : studied == studiedEnd ? secondOf(*logged)
                                                    : std::min(secondOf(*logged), secondOf(*studied));
        // The last of each run in this second; the study's if it has one.
        const BatteryTelemetryRecord* kept = nullptr;
        for (; logged != loggedEnd && secondOf(*logged) == second; ++logged) kept = &*logged;
        const BatteryTelemetryRecord* studiedKept = nullptr;
        for (; studied != studiedEnd && secondOf(*studied) == second; ++studied) studiedKept = &*studied;
        merged.push_back(studiedKept ? *studiedKept : *kept);
    }
}

// Room a new window buffer leaves for what later readings add, so most of them copy nothing.
std::size_t windowCapacity(std::size_t records) {
    return records * 2 + 256;
}

// Drops the records before `cutoff` from a list in time order.
void dropBefore(std::vector<BatteryTelemetryRecord>& records, WallTime cutoff) {
    const auto first = std::lower_bound(records.begin(), records.end(), cutoff,
                                        [](const auto& record, WallTime time) { return record.timestamp < time; });
    records.erase(records.begin(), first);
}

// Stale lines (old samples, damaged lines) a file may hold before it is rewritten, however short
// its history: a few damaged lines are not worth a rewrite.
constexpr std::size_t kRewriteSlackLines = 64;

}  // namespace

BatteryTelemetryLog::Paths BatteryTelemetryLog::defaultPaths(const platform::HostRoot& root) {
    return {root.resolve("~/Library/Application Support/Quillmar/battery-telemetry.jsonl"),
            root.resolve("~/Library/Application Support/Quillmar/only-power-cycle-study/samples.jsonl")};
}

BatteryTelemetryLog::BatteryTelemetryLog(Paths paths, const platform::Clock& clock, platform::DispatchQueue& queue,
                                         JsonLinesFile::Limits limits)
    : paths_(std::move(paths)),
      clock_(clock),
      queue_(queue),
      limits_(limits),
      historyTail_(paths_.logURL, limits_),
      studyTail_(paths_.onlyPowerStudyLogURL, limits_) {}

BatteryTelemetryLog::~BatteryTelemetryLog() {
    if (!queue_.isCurrent()) queue_.sync([] {});
}

template <class F>
auto BatteryTelemetryLog::onQueue(F&& work) {
    // A caller already on the queue runs in place rather than waiting on itself.
    if (queue_.isCurrent()) return work();
    return queue_.sync(std::forward<F>(work));
}

bool BatteryTelemetryLog::shouldAppend(const BatteryTelemetryRecord& record,
                                       const std::optional<BatteryTelemetryRecord>& previous) {
    if (!previous) return true;
    // A clock set back gives a negative interval, which is not "later".
    if (std::chrono::duration<double>(record.timestamp - previous->timestamp).count() >= minWriteInterval) return true;
    if (record.percent != previous->percent) return true;
    if (record.isCharging != previous->isCharging) return true;
    if (record.temperature.has_value() != previous->temperature.has_value()) return true;
    return record.temperature && std::abs(*record.temperature - *previous->temperature) >= 0.4;
}

std::vector<BatteryTelemetryRecord> BatteryTelemetryLog::prune(std::vector<BatteryTelemetryRecord> records,
                                                               WallTime now) {
    const WallTime cutoff = hoursBefore(now, retentionHours);
    std::erase_if(records, [&](const auto& record) { return record.timestamp < cutoff; });
    return records;
}

std::vector<BatteryTelemetryRecord> BatteryTelemetryLog::appendAndLoadRecent(std::int64_t percent,
                                                                             std::optional<double> temperature,
                                                                             bool isCharging) {
    return appendAndLoadRecentShared(percent, temperature, isCharging).copy();
}

SharedTelemetryRecords BatteryTelemetryLog::appendAndLoadRecentShared(std::int64_t percent,
                                                                      std::optional<double> temperature,
                                                                      bool isCharging) {
    return onQueue([&] {
        appendUnlocked(percent, temperature, isCharging);
        return recentWindowUnlocked();
    });
}

SharedTelemetryRecords BatteryTelemetryLog::loadRecentShared() {
    return onQueue([&] {
        catchUpUnlocked();
        return recentWindowUnlocked();
    });
}

std::vector<BatteryTelemetryRecord> BatteryTelemetryLog::loadRecent(double hours) {
    return onQueue([&] {
        catchUpUnlocked();
        return mergedRecentRecords(hours);
    });
}

void BatteryTelemetryLog::appendAndLoadRecentAsync(std::int64_t percent, std::optional<double> temperature,
                                                   bool isCharging, platform::DispatchQueue& replyQueue,
                                                   RecordsHandler completion) {
    queue_.async([this, percent, temperature, isCharging, &replyQueue, completion = std::move(completion)] {
        appendUnlocked(percent, temperature, isCharging);
        auto records = recentWindowUnlocked().copy();
        replyQueue.async([completion, records = std::move(records)] { completion(records); });
    });
}

void BatteryTelemetryLog::loadRecentAsync(double hours, platform::DispatchQueue& replyQueue,
                                          RecordsHandler completion) {
    queue_.async([this, hours, &replyQueue, completion = std::move(completion)] {
        catchUpUnlocked();
        auto records = mergedRecentRecords(hours);
        replyQueue.async([completion, records = std::move(records)] { completion(records); });
    });
}

void BatteryTelemetryLog::appendUnlocked(std::int64_t percent, std::optional<double> temperature, bool isCharging) {
    catchUpUnlocked();
    const WallTime now = clock_.now();
    const BatteryTelemetryRecord record{.timestamp = now,
                                        .percent = std::clamp<std::int64_t>(percent, 0, 100),
                                        .temperature = temperature,
                                        .isCharging = isCharging};
    const std::optional<BatteryTelemetryRecord> last =
        history_.empty() ? std::nullopt : std::optional<BatteryTelemetryRecord>(history_.back());
    if (!shouldAppend(record, last)) return;

    const auto line = record.toJson();
    // A value JSON cannot hold (an infinite temperature) would not read back: left out.
    if (!shared::holdsOnlyFiniteNumbers(nlohmann::json(line))) return;
    if (historyUnreadable_) {
        // A history that could not be read is kept beside the new one rather than replaced.
        platform::moveAside(paths_.logURL, "unreadable");
        historyTail_.forget();
        historyUnreadable_ = false;
        historyEndsWithLineFeed_ = true;
    }
    // The file is rewritten only once what it holds beyond the history (old samples, damaged
    // lines) is as much as the history itself, and more than a few lines: appending is the rule.
    const std::size_t stale = historyFileLines_ > history_.size() ? historyFileLines_ - history_.size() : 0;
    if (stale >= std::max(history_.size(), kRewriteSlackLines)) {
        history_.push_back(record);
        rewriteUnlocked();
        history_.pop_back();
    } else {
        appendLineUnlocked(line.dump() + "\n", historyEndsWithLineFeed_);
    }
    // What was written is read back as any other line is: the file stays the only state.
    catchUpUnlocked();
}

void BatteryTelemetryLog::catchUpUnlocked() {
    catchUpHistoryUnlocked();
    catchUpStudyUnlocked();
}

void BatteryTelemetryLog::catchUpHistoryUnlocked() {
    auto update = historyTail_.read();
    historyUnreadable_ = update.status == JsonLinesFile::Status::unreadable;
    historyEndsWithLineFeed_ = update.endsWithLineFeed;
    if (update.restarted) {
        // A file still missing restarts each read; only records it took away change the window.
        if (!history_.empty()) windowStale_ = true;
        history_.clear();
        historyFileLines_ = 0;
    }
    historyFileLines_ += update.lines.values.size() + update.lines.skippedLines;
    const std::size_t before = history_.size();
    for (const auto& value : update.lines.values)
        if (auto record = BatteryTelemetryRecord::fromJson(value)) history_.push_back(std::move(*record));
    if (!keepSorted(history_, before)) windowStale_ = true;
    historyFresh_ += history_.size() - before;
    dropBefore(history_, hoursBefore(clock_.now(), retentionHours));
    historyFresh_ = std::min(historyFresh_, history_.size());
}

void BatteryTelemetryLog::catchUpStudyUnlocked() {
    auto update = studyTail_.read();
    if (update.restarted) {
        if (!study_.empty()) windowStale_ = true;
        study_.clear();
    }
    const std::size_t before = study_.size();
    for (const auto& value : update.lines.values)
        if (auto record = studyRecord(value)) study_.push_back(*record);
    if (!keepSorted(study_, before)) windowStale_ = true;
    studyFresh_ += study_.size() - before;
    dropBefore(study_, hoursBefore(clock_.now(), retentionHours));
    studyFresh_ = std::min(studyFresh_, study_.size());
}

bool BatteryTelemetryLog::appendLineUnlocked(const std::string& line, bool endsWithLineFeed) const {
    if (!platform::createDirectories(paths_.logURL.parent_path())) return false;
    const platform::UniqueFd file(::open(
        paths_.logURL.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0644));
    if (file.get() < 0) return false;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // A line some writer left unfinished is ended first, so the new one stands on its own (the
    // cut one is then a damaged line, skipped like any other).
    const std::string text = endsWithLineFeed ? line : "\n" + line;
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(file.get(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

void BatteryTelemetryLog::rewriteUnlocked() const {
    if (!platform::createDirectories(paths_.logURL.parent_path())) return;
    std::string text;
    for (const auto& record : history_) {
        const auto line = record.toJson();
        if (!shared::holdsOnlyFiniteNumbers(nlohmann::json(line))) continue;
        text.append(line.dump()).push_back('\n');
    }
    platform::writeFileAtomically(paths_.logURL, text);
}

std::vector<BatteryTelemetryRecord> BatteryTelemetryLog::mergedRecentRecords(double hours) const {
    const WallTime cutoff = hoursBefore(clock_.now(), hours);
    const auto firstFrom = [&](const std::vector<BatteryTelemetryRecord>& records) {
        return std::lower_bound(records.begin(), records.end(), cutoff,
                                [](const auto& record, WallTime time) { return record.timestamp < time; });
    };
    std::vector<BatteryTelemetryRecord> merged;
    const auto logged = firstFrom(history_);
    const auto studied = firstFrom(study_);
    merged.reserve(
        static_cast<std::size_t>(std::distance(logged, history_.end()) + std::distance(studied, study_.end())));
    mergeInto(merged, logged, history_.end(), studied, study_.end());
    return merged;
}

SharedTelemetryRecords BatteryTelemetryLog::recentWindowUnlocked() {
    const WallTime cutoff = hoursBefore(clock_.now(), recentHours);
    // A clock set back brings records that had left the window into it again.
    const bool cameBack = window_ && windowFirst_ > 0 && !((*window_)[windowFirst_ - 1].timestamp < cutoff);
    if (windowStale_ || !window_ || cameBack || !extendWindowUnlocked()) rebuildWindowUnlocked();
    historyFresh_ = 0;
    studyFresh_ = 0;
    windowStale_ = false;
    const auto& records = *window_;
    const auto first =
        std::lower_bound(records.begin() + static_cast<std::ptrdiff_t>(windowFirst_), records.end(), cutoff,
                         [](const auto& record, WallTime time) { return record.timestamp < time; });
    windowFirst_ = static_cast<std::size_t>(first - records.begin());
    return SharedTelemetryRecords(window_, std::span(records).subspan(windowFirst_));
}

bool BatteryTelemetryLog::extendWindowUnlocked() {
    const auto logged = history_.end() - static_cast<std::ptrdiff_t>(historyFresh_);
    const auto studied = study_.end() - static_cast<std::ptrdiff_t>(studyFresh_);
    if (logged == history_.end() && studied == study_.end()) return true;
    // A fresh record in a second the window already holds would change the record kept for it.
    if (windowFirst_ < window_->size()) {
        const auto newest = secondOf(window_->back());
        if ((logged != history_.end() && secondOf(*logged) <= newest) ||
            (studied != study_.end() && secondOf(*studied) <= newest))
            return false;
    }
    std::vector<BatteryTelemetryRecord> added;
    mergeInto(added, logged, history_.end(), studied, study_.end());
    auto& buffer = *window_;
    if (buffer.size() + added.size() <= buffer.capacity()) {
        // Past every run already handed on, within room the buffer has: nothing it holds moves.
        buffer.insert(buffer.end(), added.begin(), added.end());
        return true;
    }
    auto grown = std::make_shared<std::vector<BatteryTelemetryRecord>>();
    const std::size_t live = buffer.size() - windowFirst_;
    grown->reserve(windowCapacity(live + added.size()));
    grown->insert(grown->end(), buffer.begin() + static_cast<std::ptrdiff_t>(windowFirst_), buffer.end());
    grown->insert(grown->end(), added.begin(), added.end());
    window_ = std::move(grown);
    windowFirst_ = 0;
    return true;
}

void BatteryTelemetryLog::rebuildWindowUnlocked() {
    auto merged = mergedRecentRecords(recentHours);
    auto rebuilt = std::make_shared<std::vector<BatteryTelemetryRecord>>();
    rebuilt->reserve(windowCapacity(merged.size()));
    rebuilt->insert(rebuilt->end(), merged.begin(), merged.end());
    window_ = std::move(rebuilt);
    windowFirst_ = 0;
}

}  // namespace quillmar::power
