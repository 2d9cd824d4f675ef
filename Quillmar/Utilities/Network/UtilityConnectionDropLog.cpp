/*
 * Turns timed network observations into a list of outages and keeps that list on disk as JSON.
 * Each observation goes through transition, which opens a drop or closes the open one by way of
 * finishCurrent; save writes the recorder whole, and load rebuilds it record by record. After a
 * load, recoverInterruptedSession has to run before the next transition, or a drop left open would
 * stretch over the time in which nothing was observed.
 */
#include "Quillmar/Utilities/Network/UtilityConnectionDropLog.h"

#include <algorithm>
#include <string>

#include "Quillmar/Utilities/Common/UtilityReferenceDate.h"

namespace quillmar::utilities::network {
namespace {

// Far larger than 101 drops; a bigger file is not one of ours.
constexpr std::size_t kMaximumFileBytes = 1024 * 1024;

// A missing key and a value that is not a number both give nothing; a caller that must tell them
// apart checks for the key itself, as fromJson does for "endedAt".
std::optional<WallTime> dateAt(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    return fromReferenceSeconds(found->get<double>());
}

}  // namespace

nlohmann::json UtilityConnectionDrop::toJson() const {
    nlohmann::json json = {{"startedAt", referenceSeconds(startedAt)}, {"state", std::string(rawValue(state))}};
    if (endedAt) json["endedAt"] = referenceSeconds(*endedAt);
    return json;
}

std::optional<UtilityConnectionDrop> UtilityConnectionDrop::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto started = dateAt(json, "startedAt");
    const auto stateKey = json.find("state");
    if (!started || stateKey == json.end() || !stateKey->is_string()) return std::nullopt;
    const auto state = networkStateFromRawValue(stateKey->get<std::string>());
    if (!state) return std::nullopt;
    UtilityConnectionDrop drop{*started, std::nullopt, *state};
    // Without the key the drop is still open. A key with a bad value rejects the whole record,
    // since ignoring it would turn a closed drop into an open one.
    if (json.contains("endedAt")) {
        drop.endedAt = dateAt(json, "endedAt");
        if (!drop.endedAt) return std::nullopt;
    }
    return drop;
}

void UtilityConnectionDropRecorder::transition(UtilityNetworkState state, WallTime time) {
    if (isDropState(state)) {
        // A change between two drop states splits the outage: one seen at 10:00 and another at
        // 10:05 give a closed drop of five minutes and a new one open from 10:05. Closing comes
        // first because the next line opens a drop only when none is open. The same state again
        // keeps the start.
        if (current && current->state != state) finishCurrent(time);
        if (!current) current = UtilityConnectionDrop{time, std::nullopt, state};
        lastObservedAt = time;
    } else if (state == UtilityNetworkState::online) {
        finishCurrent(time);
        lastObservedAt = time;
    }
}

bool UtilityConnectionDropRecorder::recoverInterruptedSession() {
    if (!current) return false;
    // A drop begun at 10:00 and last observed at 10:20 ends at 10:20, however much later the log
    // is read.
    if (lastObservedAt && *lastObservedAt >= current->startedAt)
        finishCurrent(*lastObservedAt);
    else
        current.reset();
    lastObservedAt.reset();
    return true;
}

void UtilityConnectionDropRecorder::finishCurrent(WallTime time) {
    if (!current) return;
    UtilityConnectionDrop closed = *current;
    // A clock that went back never gives a negative length.
    closed.endedAt = std::max(time, closed.startedAt);
    completed.push_back(closed);
    // Erases the whole excess from the front, not just one, because load does not cap the list:
    // 130 loaded drops plus this one lose the oldest 31.
    if (completed.size() > maximumCompleted)
        completed.erase(completed.begin(),
                        completed.begin() + static_cast<std::ptrdiff_t>(completed.size() - maximumCompleted));
    current.reset();
}

nlohmann::json UtilityConnectionDropRecorder::toJson() const {
    nlohmann::json json = {{"completed", nlohmann::json::array()}};
    for (const auto& drop : completed) json["completed"].push_back(drop.toJson());
    if (current) json["current"] = current->toJson();
    if (lastObservedAt) json["lastObservedAt"] = referenceSeconds(*lastObservedAt);
    return json;
}

UtilityConnectionDropStore::UtilityConnectionDropStore(std::filesystem::path url) : url_(std::move(url)) {}

UtilityConnectionDropStore::UtilityConnectionDropStore(const platform::HostRoot& root) : url_(defaultURL(root)) {}

std::filesystem::path UtilityConnectionDropStore::defaultURL(const platform::HostRoot& root) {
    return root.resolve("~/Library/Application Support/Quillmar/network-drop-log.json");
}

platform::FileResult UtilityConnectionDropStore::save(const UtilityConnectionDropRecorder& recorder) const {
    // When and how long the connection was down is the user's own business.
    platform::FileWriteOptions options;
    options.mode = 0600;
    return platform::writeFileAtomically(url_, recorder.toJson().dump(), options);
}

UtilityConnectionDropStore::Loaded UtilityConnectionDropStore::load() const {
    Loaded loaded;
    const auto read = platform::readFileLimited(url_, kMaximumFileBytes);
    // Tested before ok(), so that an absent file counts as an empty log and nothing is moved
    // aside.
    if (read.missing) return loaded;
    const auto unreadable = [&] {
        loaded.movedAsideTo = platform::moveAside(url_);
        return loaded;
    };
    if (!read.ok()) return unreadable();
    // With exceptions off, broken JSON comes back as a discarded value, which is not an object and
    // so takes the same way out as a wrong top level.
    const auto json = nlohmann::json::parse(*read.data, nullptr, false);
    if (!json.is_object()) return unreadable();
    const auto completed = json.find("completed");
    if (completed == json.end() || !completed->is_array()) return unreadable();

    for (const auto& element : *completed) {
        if (auto drop = UtilityConnectionDrop::fromJson(element))
            loaded.recorder.completed.push_back(*drop);
        else
            ++loaded.skippedRecords;
    }
    if (const auto current = json.find("current"); current != json.end()) {
        if (auto drop = UtilityConnectionDrop::fromJson(*current))
            loaded.recorder.current = *drop;
        else
            ++loaded.skippedRecords;
    }
    // A bad date here is not counted as skipped; it reads as absent, and recovery then discards an
    // open drop.
    if (json.contains("lastObservedAt")) loaded.recorder.lastObservedAt = dateAt(json, "lastObservedAt");
    return loaded;
}

}  // namespace quillmar::utilities::network
