#include "Quillmar/Power/BatteryTelemetryLog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "platform/core/AtomicFile.h"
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

void sortByTime(std::vector<BatteryTelemetryRecord>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
}

}  // namespace

BatteryTelemetryLog::Paths BatteryTelemetryLog::defaultPaths(const platform::HostRoot& root) {
    return {root.resolve("~/Library/Application Support/Quillmar/battery-telemetry.jsonl"),
            root.resolve("~/Library/Application Support/Quillmar/only-power-cycle-study/samples.jsonl")};
}

BatteryTelemetryLog::BatteryTelemetryLog(Paths paths, const platform::Clock& clock, platform::DispatchQueue& queue,
                                         JsonLinesFile::Limits limits)
    : paths_(std::move(paths)), clock_(clock), queue_(queue), limits_(limits) {}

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
    return onQueue([&] { return mergedRecentRecords(loadRecentUnlocked(hours).records, hours); });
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
        auto records = mergedRecentRecords(loadRecentUnlocked(hours).records, hours);
        replyQueue.async([completion, records = std::move(records)] { completion(records); });
    });
}

std::vector<BatteryTelemetryRecord> BatteryTelemetryLog::appendUnlocked(std::int64_t percent,
                                                                        std::optional<double> temperature,
                                                                        bool isCharging) {
    StoredHistory stored = loadRecentUnlocked(retentionHours);
    const WallTime now = clock_.now();
    const BatteryTelemetryRecord record{.timestamp = now,
                                        .percent = std::clamp<std::int64_t>(percent, 0, 100),
                                        .temperature = temperature,
                                        .isCharging = isCharging};
    const std::optional<BatteryTelemetryRecord> last =
        stored.records.empty() ? std::nullopt : std::optional<BatteryTelemetryRecord>(stored.records.back());
    std::vector<BatteryTelemetryRecord> records = std::move(stored.records);
    if (shouldAppend(record, last)) {
        records.push_back(record);
        records = prune(std::move(records), now);
        writeUnlocked(records, stored.unreadable);
    }
    return mergedRecentRecords(records, recentHours);
}

BatteryTelemetryLog::StoredHistory BatteryTelemetryLog::loadRecentUnlocked(double hours) const {
    StoredHistory history;
    const auto file = JsonLinesFile::read(paths_.logURL, limits_);
    if (file.status != JsonLinesFile::Status::read) {
        history.unreadable = file.status == JsonLinesFile::Status::unreadable;
        return history;
    }
    const WallTime cutoff = hoursBefore(clock_.now(), hours);
    for (const auto& line : file.values) {
        auto record = BatteryTelemetryRecord::fromJson(line);
        if (record && record->timestamp >= cutoff) history.records.push_back(std::move(*record));
    }
    sortByTime(history.records);
    return history;
}

void BatteryTelemetryLog::writeUnlocked(const std::vector<BatteryTelemetryRecord>& records,
                                        bool moveOldFileAside) const {
    if (!platform::createDirectories(paths_.logURL.parent_path())) return;
    std::string text;
    for (const auto& record : records) {
        const auto line = record.toJson();
        // A value JSON cannot hold (an infinite temperature) would not read back: left out.
        if (!shared::holdsOnlyFiniteNumbers(nlohmann::json(line))) continue;
        text.append(line.dump()).push_back('\n');
    }
    // A history that could not be read is kept beside the new one rather than replaced.
    if (moveOldFileAside) platform::moveAside(paths_.logURL, "unreadable");
    platform::writeFileAtomically(paths_.logURL, text);
}

std::vector<BatteryTelemetryRecord> BatteryTelemetryLog::mergedRecentRecords(
    const std::vector<BatteryTelemetryRecord>& records, double hours) const {
    const WallTime cutoff = hoursBefore(clock_.now(), hours);
    std::vector<BatteryTelemetryRecord> study;
    const auto file = JsonLinesFile::read(paths_.onlyPowerStudyLogURL, limits_);
    for (const auto& line : file.values)
        if (auto record = studyRecord(line)) study.push_back(*record);

    // One record per whole second; a study sample replaces a logged record of its second.
    std::map<std::int64_t, BatteryTelemetryRecord> bySecond;
    auto add = [&](const BatteryTelemetryRecord& record) {
        if (record.timestamp < cutoff) return;
        const auto second = std::chrono::duration_cast<std::chrono::seconds>(record.timestamp.time_since_epoch());
        bySecond.insert_or_assign(second.count(), record);
    };
    for (const auto& record : records) add(record);
    for (const auto& record : study) add(record);

    std::vector<BatteryTelemetryRecord> merged;
    merged.reserve(bySecond.size());
    for (auto& [second, record] : bySecond) merged.push_back(std::move(record));
    sortByTime(merged);
    return merged;
}

}  // namespace quillmar::power
