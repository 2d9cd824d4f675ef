#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Quillmar/Telemetry/QuillmarActivityEvent.h"

namespace quillmar::settings {

// The rules that keep the activity queue within a week and 256 events, without losing the open
// start events that later events of a session or foreground episode depend on, and that choose
// the next upload batch. Holds no state: every rule takes the queue (in append order) and
// changes it in place or returns a new value, keeping the relative order of what it keeps.
class QuillmarActivityQueuePolicy {
public:
    using Queue = std::vector<QuillmarActivityEvent>;
    using IDSet = std::set<std::string>;
    using WallTime = platform::Clock::WallTime;

    static constexpr std::chrono::seconds kRetention{604800};
    static constexpr std::size_t kCapacity = 256;
    // Whole seconds one event may account for; two samples merge only within it.
    static constexpr std::int64_t kElapsedCap = 900;

    // Kinds that close a foreground episode for anchors and prerequisites.
    static bool isForegroundTerminalKind(const std::string& kind);

    // Cuts the queue by age (anchors of live sessions excepted), then to the capacity.
    static void prune(Queue& events, WallTime now);
    // 0 for what is not finite or not positive; otherwise rounded half away from zero, capped.
    static std::int64_t boundedElapsedSeconds(double seconds);
    // Pending events in queue order, each followed by those of its prerequisites not already
    // in the batch; stops at the first event whose additions do not fit.
    static Queue uploadBatch(const Queue& events, int maximumCount);
    // A copy in which the events named are pending again.
    static Queue restoringPendingState(const Queue& events, const IDSet& eventIDs);
    // The open process start and open foreground start of every session in the queue.
    static IDSet requiredCapacityAnchorIDs(const Queue& events);
    // One session's events by sequence, then time, then identifier.
    static Queue orderedSessionEvents(const Queue& events, const std::string& sessionID);
    // The open starts older than the cutoff of the sessions that still have an event at or
    // after it.
    static IDSet requiredOldAnchorIDs(const Queue& events, WallTime cutoff);
    // Merges the first pending event of `kind` with the one right after it when that one is a
    // pending event of the same kind and session and their seconds fit within the cap.
    static bool coalesceOldestSamples(Queue& events, const std::string& kind, const std::string& mergedKind);
    static bool removeOldestCompletedForegroundEpisode(Queue& events);
    static bool removeOldestCompletedLifecycleSession(Queue& events);
    static bool removeOldestSupersededLifecycleSession(Queue& events);
    // The session's last process start and, while its episode is still open at the event, its
    // last foreground start: sent with the event so the server can place it.
    static Queue uploadPrerequisites(const QuillmarActivityEvent& event, const Queue& events);
};

}  // namespace quillmar::settings
