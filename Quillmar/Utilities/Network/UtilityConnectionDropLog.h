#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/Utilities/Network/UtilityNetworkState.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Clock.h"
#include "platform/core/HostRoot.h"

namespace quillmar::utilities::network {

using WallTime = platform::Clock::WallTime;

// One stretch of time without a working connection; open while `endedAt` is absent.
struct UtilityConnectionDrop {
    WallTime startedAt;
    std::optional<WallTime> endedAt;
    UtilityNetworkState state = UtilityNetworkState::offline;

    bool operator==(const UtilityConnectionDrop&) const = default;

    // {"startedAt", "endedAt" (left out while open), "state"}, dates in seconds from 2001.
    nlohmann::json toJson() const;
    // Nothing when a required key is missing, a date is not a number or the state is not one
    // of the five names.
    static std::optional<UtilityConnectionDrop> fromJson(const nlohmann::json& json);
};

// Turns the monitor's stream of observations into drops: the open one and the last 100 closed
// ones, oldest first. A plain value; its owner keeps it on one queue.
struct UtilityConnectionDropRecorder {
    static constexpr std::size_t maximumCompleted = 100;

    std::optional<UtilityConnectionDrop> current;
    std::vector<UtilityConnectionDrop> completed;
    // The last observation that was online or a drop state.
    std::optional<WallTime> lastObservedAt;

    bool operator==(const UtilityConnectionDropRecorder&) const = default;

    // A drop state opens a drop (closing one of another state first); online closes it;
    // unknown changes nothing.
    void transition(UtilityNetworkState state, WallTime time);
    // For a log read back at start: a drop left open ends at the last moment the network was
    // seen, or is dropped when that moment is unknown. True when it changed anything.
    bool recoverInterruptedSession();
    // Closes the open drop at `time`, never before its start.
    void finishCurrent(WallTime time);

    // {"current" (left out when none), "completed", "lastObservedAt" (left out when absent)}.
    nlohmann::json toJson() const;
};

// Where the drop log lives: one small JSON file, rewritten whole.
class UtilityConnectionDropStore {
public:
    // What a read gave: the log, how many damaged drops it skipped, and where a file that
    // could not be read at all was moved to.
    struct Loaded {
        UtilityConnectionDropRecorder recorder;
        std::size_t skippedRecords = 0;
        std::filesystem::path movedAsideTo;
    };

    explicit UtilityConnectionDropStore(std::filesystem::path url);
    // At the default location below the host root.
    explicit UtilityConnectionDropStore(const platform::HostRoot& root);

    // "~/Library/Application Support/Quillmar/network-drop-log.json" below the host root.
    static std::filesystem::path defaultURL(const platform::HostRoot& root);

    const std::filesystem::path& url() const { return url_; }

    // Creates the folder and replaces the file atomically; the file system's error when it can't.
    platform::FileResult save(const UtilityConnectionDropRecorder& recorder) const;
    // A missing file gives an empty log. One damaged drop is skipped and the rest kept; a file
    // that is not a log at all is moved aside (kept for a look) and the log starts empty.
    Loaded load() const;

private:
    std::filesystem::path url_;
};

}  // namespace quillmar::utilities::network
