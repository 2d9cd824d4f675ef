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
void keepSorted(std::vector<BatteryTelemetryRecord>& records, std::size_t from) {
    const auto added = records.begin() + static_cast<std::ptrdiff_t>(from);
    const bool inOrder = std::is_sorted(added, records.end(), earlier) &&
                         (from == 0 || added == records.end() || !earlier(*added, *(added - 1)));
    if (!inOrder) std::stable_sort(records.begin(), records.end(), earlier);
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
    return onQueue([&] { return appendUnlocked(percent, temperature, isCharging); });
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
        auto records = appendUnlocked(percent, temperature, isCharging);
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

std::vector<BatteryTelemetryRecord> BatteryTelemetryLog::appendUnlocked(std::int64_t percent,
                                                                        std::optional<double> temperature,
                                                                        bool isCharging) {
    catchUpUnlocked();
    const WallTime now = clock_.now();
    const BatteryTelemetryRecord record{.timestamp = now,
                                        .percent = std::clamp<std::int64_t>(percent, 0, 100),
                                        .temperature = temperature,
                                        .isCharging = isCharging};
    const std::optional<BatteryTelemetryRecord> last =
        history_.empty() ? std::nullopt : std::optional<BatteryTelemetryRecord>(history_.back());
    if (!shouldAppend(record, last)) return mergedRecentRecords(recentHours);

    const auto line = record.toJson();
    // A value JSON cannot hold (an infinite temperature) would not read back: left out.
    if (!shared::holdsOnlyFiniteNumbers(nlohmann::json(line))) return mergedRecentRecords(recentHours);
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
    return mergedRecentRecords(recentHours);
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
        history_.clear();
        historyFileLines_ = 0;
    }
    historyFileLines_ += update.lines.values.size() + update.lines.skippedLines;
    const std::size_t before = history_.size();
    for (const auto& value : update.lines.values)
        if (auto record = BatteryTelemetryRecord::fromJson(value)) history_.push_back(std::move(*record));
    keepSorted(history_, before);
    dropBefore(history_, hoursBefore(clock_.now(), retentionHours));
}

void BatteryTelemetryLog::catchUpStudyUnlocked() {
    auto update = studyTail_.read();
    if (update.restarted) study_.clear();
    const std::size_t before = study_.size();
    for (const auto& value : update.lines.values)
        if (auto record = studyRecord(value)) study_.push_back(*record);
    keepSorted(study_, before);
    dropBefore(study_, hoursBefore(clock_.now(), retentionHours));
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
    // One record per whole second; a study sample replaces a logged record of its second. Both
    // lists are in time order, so one pass merges them.
    const auto secondOf = [](const BatteryTelemetryRecord& record) {
        return std::chrono::floor<std::chrono::seconds>(record.timestamp.time_since_epoch()).count();
    };
    const auto firstFrom = [&](const std::vector<BatteryTelemetryRecord>& records) {
        return std::lower_bound(records.begin(), records.end(), cutoff,
                                [](const auto& record, WallTime time) { return record.timestamp < time; });
    };
    std::vector<BatteryTelemetryRecord> merged;
    auto logged = firstFrom(history_);
    auto studied = firstFrom(study_);
    merged.reserve(
        static_cast<std::size_t>(std::distance(logged, history_.end()) + std::distance(studied, study_.end())));
    while (logged != history_.end() || studied != study_.end()) {
        const auto second = logged == history_.end()  ? secondOf(*studied)
                            : studied == study_.end() ? secondOf(*logged)
                                                      : std::min(secondOf(*logged), secondOf(*studied));
        // The last of each list in this second; the study's if it has one.
        const BatteryTelemetryRecord* kept = nullptr;
        for (; logged != history_.end() && secondOf(*logged) == second; ++logged) kept = &*logged;
        const BatteryTelemetryRecord* studiedKept = nullptr;
        for (; studied != study_.end() && secondOf(*studied) == second; ++studied) studiedKept = &*studied;
        merged.push_back(studiedKept ? *studiedKept : *kept);
    }
    return merged;
}

}  // namespace quillmar::power
