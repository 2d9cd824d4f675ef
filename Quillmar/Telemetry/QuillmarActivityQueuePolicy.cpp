/*
 * Shrinks, orders and batches a queue of activity events. Pruning drops what is past the retention
 * time and then, while the queue is over capacity, applies one reduction per pass, from merging
 * samples down to dropping the front event. Open starts, meaning process or foreground starts that
 * nothing later in their session has closed, are worked out from the events each time and are
 * given up late. Submitted events are passed over by every capacity step but the last, and can
 * travel again as prerequisites of a pending event.
 */
#include "Quillmar/Telemetry/QuillmarActivityQueuePolicy.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

namespace quillmar::settings {
namespace {

using Event = QuillmarActivityEvent;
using Queue = QuillmarActivityQueuePolicy::Queue;

// Unlike in isForegroundTerminalKind, a process end does not count, so an episode cut off only by
// the end of its process is left to the other steps of prune.
bool isEpisodeClosingKind(const std::string& kind) {
    return kind == Event::kForegroundEnded || kind == Event::kAppBackgrounded || kind == Event::kSleep;
}

bool isSampleKind(const std::string& kind) {
    return kind == Event::kForegroundHeartbeat || kind == Event::kForegroundSummary ||
           kind == Event::kOfflineForegroundSummary;
}

// Session identifiers in the order of their first event in the queue.
std::vector<std::string> sessionsInQueueOrder(const Queue& events) {
    std::vector<std::string> sessions;
    std::set<std::string> seen;
    for (const auto& event : events)
        if (seen.insert(event.lifecycleSessionID).second) sessions.push_back(event.lifecycleSessionID);
    return sessions;
}

struct OpenStarts {
    std::optional<Event> process;
    std::optional<Event> foreground;
};

// The open starts of one session, from its events in session order.
OpenStarts openStarts(const Queue& ordered) {
    OpenStarts starts;
    // Later events override earlier ones: start, end, start leaves the second start open, while
    // start, end leaves none.
    for (const auto& event : ordered) {
        if (event.kind == Event::kProcessStarted) starts.process = event;
        if (event.kind == Event::kProcessEnded) starts.process.reset();
    }
    const auto lastForeground = std::find_if(
        ordered.rbegin(), ordered.rend(), [](const Event& event) { return event.kind == Event::kForegroundStarted; });
    if (lastForeground == ordered.rend()) return starts;
    // The reversed range covers just the events after the last foreground start. For started,
    // heartbeat, started, ended it holds only the end, which closes the second start.
    const bool closed = std::any_of(ordered.rbegin(), lastForeground, [](const Event& event) {
        return QuillmarActivityQueuePolicy::isForegroundTerminalKind(event.kind);
    });
    if (!closed) starts.foreground = *lastForeground;
    return starts;
}

// sessionID must not refer to a string inside events, since erasing moves elements while the
// comparison still reads it. The callers pass identifiers copied out of the queue.
void removeSession(Queue& events, const std::string& sessionID) {
    std::erase_if(events, [&](const Event& event) { return event.lifecycleSessionID == sessionID; });
}

bool removeFirst(Queue& events, const std::function<bool(const Event&)>& matches) {
    const auto found = std::find_if(events.begin(), events.end(), matches);
    if (found == events.end()) return false;
    events.erase(found);
    return true;
}

}  // namespace

bool QuillmarActivityQueuePolicy::isForegroundTerminalKind(const std::string& kind) {
    return kind == Event::kForegroundEnded || kind == Event::kAppBackgrounded || kind == Event::kSleep ||
           kind == Event::kProcessEnded;
}

void QuillmarActivityQueuePolicy::prune(Queue& events, WallTime now) {
    const WallTime cutoff = now - kRetention;
    // A process start eight days old stays if its session has an event from today and no process
    // end. An event exactly at the cutoff stays too.
    const IDSet anchors = requiredOldAnchorIDs(events, cutoff);
    std::erase_if(events,
                  [&](const Event& event) { return event.occurredAt < cutoff && !anchors.contains(event.eventID); });

    // A step that returns true has shortened the queue by at least one event, and the next pass
    // begins again with the mildest step. With 258 events, two merges are enough and no other step
    // runs.
    while (events.size() > kCapacity) {
        // Merged heartbeats become a summary, which this call does not pick up again; merged
        // offline summaries keep their kind and can grow further on later passes.
        if (coalesceOldestSamples(events, Event::kForegroundHeartbeat, Event::kForegroundSummary)) continue;
        if (coalesceOldestSamples(events, Event::kOfflineForegroundSummary, Event::kOfflineForegroundSummary)) continue;
        if (removeFirst(events, [](const Event& event) { return !event.isSubmitted() && isSampleKind(event.kind); }))
            continue;
        if (removeOldestCompletedForegroundEpisode(events)) continue;
        if (removeOldestCompletedLifecycleSession(events)) continue;
        // Worked out anew in each pass that gets here, as earlier removals may have changed which
        // starts are open.
        const IDSet capacityAnchors = requiredCapacityAnchorIDs(events);
        if (removeFirst(events, [&](const Event& event) {
                return !event.isSubmitted() && !capacityAnchors.contains(event.eventID);
            }))
            continue;
        // By now every pending event is an open start, so room can come only from dropping starts
        // or submitted events.
        if (removeOldestSupersededLifecycleSession(events)) continue;
        // Takes the front event whether or not it is submitted or an anchor, so that the loop is
        // sure to end.
        events.erase(events.begin());
    }
}

std::int64_t QuillmarActivityQueuePolicy::boundedElapsedSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    // The inner minimum keeps the value within the range of the integer cast, which would be
    // undefined for something like 1e300. 0.4 gives 0, 2.5 gives 3 and 5000 gives 900.
    return std::min<std::int64_t>(kElapsedCap, static_cast<std::int64_t>(std::round(std::min(seconds, 1e12))));
}

Queue QuillmarActivityQueuePolicy::uploadBatch(const Queue& events, int maximumCount) {
    Queue batch;
    // Also keeps a negative count from turning into a huge one in the cast to size_t below.
    if (maximumCount < 1) return batch;
    IDSet inBatch;
    for (const auto& event : events) {
        if (event.isSubmitted()) continue;
        Queue candidates{event};
        // Prerequisites may already be submitted and are then sent once more. With a submitted
        // process start and foreground start and one pending heartbeat, the batch is the heartbeat
        // followed by both starts.
        for (auto& prerequisite : uploadPrerequisites(event, events)) candidates.push_back(std::move(prerequisite));
        Queue missing;
        for (auto& candidate : candidates)
            if (!inBatch.contains(candidate.eventID)) missing.push_back(std::move(candidate));
        // An event goes in with its missing prerequisites or not at all: with a maximum of 2, the
        // three events of that example give an empty batch. Stopping here keeps later events from
        // overtaking this one.
        if (batch.size() + missing.size() > static_cast<std::size_t>(maximumCount)) break;
        for (auto& candidate : missing) {
            inBatch.insert(candidate.eventID);
            batch.push_back(std::move(candidate));
        }
    }
    return batch;
}

Queue QuillmarActivityQueuePolicy::restoringPendingState(const Queue& events, const IDSet& eventIDs) {
    Queue restored = events;
    for (auto& event : restored)
        if (eventIDs.contains(event.eventID)) event.wasSubmitted.reset();
    return restored;
}

QuillmarActivityQueuePolicy::IDSet QuillmarActivityQueuePolicy::requiredCapacityAnchorIDs(const Queue& events) {
    IDSet anchors;
    for (const auto& session : sessionsInQueueOrder(events)) {
        const OpenStarts starts = openStarts(orderedSessionEvents(events, session));
        if (starts.process) anchors.insert(starts.process->eventID);
        if (starts.foreground) anchors.insert(starts.foreground->eventID);
    }
    return anchors;
}

Queue QuillmarActivityQueuePolicy::orderedSessionEvents(const Queue& events, const std::string& sessionID) {
    Queue ordered;
    std::copy_if(events.begin(), events.end(), std::back_inserter(ordered),
                 [&](const Event& event) { return event.lifecycleSessionID == sessionID; });
    // Sequence leads because wall-clock times can step back.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Event& a, const Event& b) {
        if (a.sequence != b.sequence) return a.sequence < b.sequence;
        if (a.occurredAt != b.occurredAt) return a.occurredAt < b.occurredAt;
        return a.eventID < b.eventID;
    });
    return ordered;
}

QuillmarActivityQueuePolicy::IDSet QuillmarActivityQueuePolicy::requiredOldAnchorIDs(const Queue& events,
                                                                                     WallTime cutoff) {
    IDSet anchors;
    for (const auto& session : sessionsInQueueOrder(events)) {
        const Queue ordered = orderedSessionEvents(events, session);
        const bool live =
            std::any_of(ordered.begin(), ordered.end(), [&](const Event& event) { return event.occurredAt >= cutoff; });
        // A session with nothing since the cutoff gets no anchors, so all its events age out
        // together.
        if (!live) continue;
        const OpenStarts starts = openStarts(ordered);
        if (starts.process && starts.process->occurredAt < cutoff) anchors.insert(starts.process->eventID);
        if (starts.foreground && starts.foreground->occurredAt < cutoff) anchors.insert(starts.foreground->eventID);
    }
    return anchors;
}

bool QuillmarActivityQueuePolicy::coalesceOldestSamples(Queue& events, const std::string& kind,
                                                        const std::string& mergedKind) {
    const auto first = std::find_if(events.begin(), events.end(),
                                    [&](const Event& event) { return event.kind == kind && !event.isSubmitted(); });
    if (first == events.end()) return false;
    const auto partner = std::next(first);
    // Merging direct neighbours only means that seconds never move across a start, an end or
    // another session's event.
    if (partner == events.end() || partner->kind != kind || partner->isSubmitted() ||
        partner->lifecycleSessionID != first->lifecycleSessionID)
        return false;
    const std::int64_t sum = first->foregroundElapsedSeconds + partner->foregroundElapsedSeconds;
    // 300 and 300 merge into 600; 600 and 400 would pass the cap of 900, so that pair is left
    // alone.
    if (sum > kElapsedCap) return false;
    *first = Event{
        .eventID = Event::newIdentifier(),
        .lifecycleSessionID = first->lifecycleSessionID,
        .kind = mergedKind,
        .occurredAt = partner->occurredAt,
        .sequence = partner->sequence,
        .appVersion = partner->appVersion,
        .foregroundElapsedSeconds = sum,
        .wasSubmitted = std::nullopt,
    };
    // Erased only now, since building the merged event still reads the partner's time, sequence
    // and version.
    events.erase(partner);
    return true;
}

bool QuillmarActivityQueuePolicy::removeOldestCompletedForegroundEpisode(Queue& events) {
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind != Event::kForegroundStarted) continue;
        // A reference into the queue, so it must not be used once the erase below has run.
        const std::string& session = events[i].lifecycleSessionID;
        std::size_t end = events.size();
        for (std::size_t j = i + 1; j < events.size(); ++j) {
            if (events[j].lifecycleSessionID == session && events[j].kind == Event::kForegroundStarted) {
                end = j;
                break;
            }
        }
        std::optional<std::size_t> closing;
        // The last closing event before the next start wins: with a start at 2, an end at 5 and a
        // backgrounding at 6, events 2 to 6 go.
        for (std::size_t j = i + 1; j < end; ++j)
            if (events[j].lifecycleSessionID == session && isEpisodeClosingKind(events[j].kind)) closing = j;
        if (!closing) continue;
        const auto from = events.begin() + static_cast<std::ptrdiff_t>(i);
        const auto to = events.begin() + static_cast<std::ptrdiff_t>(*closing) + 1;
        // The erase takes the range as a whole, so a submitted event or one of another session
        // inside it rules the episode out.
        const bool removable = std::all_of(
            from, to, [&](const Event& event) { return event.lifecycleSessionID == session && !event.isSubmitted(); });
        if (!removable) continue;
        events.erase(from, to);
        return true;
    }
    return false;
}

bool QuillmarActivityQueuePolicy::removeOldestCompletedLifecycleSession(Queue& events) {
    for (const auto& session : sessionsInQueueOrder(events)) {
        bool ended = false;
        bool submitted = false;
        // The whole queue is scanned because a session's events need not be adjacent; one
        // submitted event is enough to spare the session.
        for (const auto& event : events) {
            if (event.lifecycleSessionID != session) continue;
            ended |= event.kind == Event::kProcessEnded;
            submitted |= event.isSubmitted();
        }
        if (!ended || submitted) continue;
        removeSession(events, session);
        return true;
    }
    return false;
}

bool QuillmarActivityQueuePolicy::removeOldestSupersededLifecycleSession(Queue& events) {
    struct Session {
        std::string id;
        Event first;
    };
    std::vector<Session> sessions;
    // Each identifier comes from the queue, so its ordered list has at least one event and front()
    // is valid.
    for (const auto& id : sessionsInQueueOrder(events))
        sessions.push_back({id, orderedSessionEvents(events, id).front()});
    if (sessions.size() < 2) return false;
    std::stable_sort(sessions.begin(), sessions.end(), [](const Session& a, const Session& b) {
        if (a.first.occurredAt != b.first.occurredAt) return a.first.occurredAt < b.first.occurredAt;
        return a.first.eventID < b.first.eventID;
    });
    sessions.pop_back();  // the newest stays, whatever it holds
    for (const auto& session : sessions) {
        const bool submitted = std::any_of(events.begin(), events.end(), [&](const Event& event) {
            return event.lifecycleSessionID == session.id && event.isSubmitted();
        });
        if (submitted) continue;
        removeSession(events, session.id);
        return true;
    }
    return false;
}

Queue QuillmarActivityQueuePolicy::uploadPrerequisites(const QuillmarActivityEvent& event, const Queue& events) {
    Queue prior = orderedSessionEvents(events, event.lifecycleSessionID);
    // Later events must not count, or an end that came afterwards would hide the start that was
    // open at this event.
    std::erase_if(prior, [&](const Event& other) { return other.sequence > event.sequence; });
    Queue result;
    const auto lastOf = [&prior](const char* kind) {
        return std::find_if(prior.rbegin(), prior.rend(), [kind](const Event& other) { return other.kind == kind; });
    };
    if (const auto process = lastOf(Event::kProcessStarted);
        process != prior.rend() && process->eventID != event.eventID)
        result.push_back(*process);
    const auto foreground = lastOf(Event::kForegroundStarted);
    if (foreground == prior.rend()) return result;
    // The event itself is left out of the test, so an end still gets the start it closes. For
    // started, ended, sleep, the end gets the foreground start and the sleep does not.
    const bool closed = std::any_of(prior.rbegin(), foreground, [&](const Event& other) {
        return other.eventID != event.eventID && isForegroundTerminalKind(other.kind);
    });
    if (!closed && foreground->eventID != event.eventID) result.push_back(*foreground);
    return result;
}

}  // namespace quillmar::settings
