/*
 * Records app and foreground activity as events, keeps them in memory and in a queue file, and
 * uploads them in batches. The changing state belongs to env_.queue: public operations, timers,
 * system callbacks and upload answers all run there, while the foreground test runs on the main
 * queue. append rotates the session if due, adds the event, prunes, saves and may flush.
 * flushIfPossible sends one batch at a time, and applyUploadResult then drops it or schedules a
 * retry. Nothing is recorded before start or while collection is off, and switching it off cancels
 * the request and deletes the files.
 */
#include "Quillmar/Telemetry/QuillmarActivityTelemetry.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "Quillmar/Telemetry/QuillmarActivityPrivacy.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/InternetDate.h"

namespace quillmar::settings {
namespace {

using Event = QuillmarActivityEvent;
using Policy = QuillmarActivityQueuePolicy;

// Statuses with which the service refuses a batch for good: sending it again cannot help.
bool isSettledRejection(const ActivityUploadError& error) {
    // Other kinds of error lead to a retry, as does a status outside the list, such as 500.
    if (error.kind != ActivityUploadError::Case::serverResponse) return false;
    static constexpr int kSettled[] = {400, 403, 409, 413, 415};
    return std::find(std::begin(kSettled), std::end(kSettled), error.statusCode) != std::end(kSettled);
}

bool fileExists(const std::filesystem::path& path) {
    std::error_code ignored;
    // symlink_status does not follow links, and a path that cannot be examined counts as existing,
    // so deactivation still tries to delete it.
    return std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found;
}

void removeFile(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

bool writePrivateFile(const std::filesystem::path& file, const std::string& content) {
    // The parent directories are made here with owner-only access, hence the writer is told not to
    // create them.
    if (!platform::createDirectories(file.parent_path(), 0700)) return false;
    platform::FileWriteOptions options;
    options.mode = 0600;
    options.createParentDirectories = false;
    return platform::writeFileAtomically(file, content, options).ok();
}

}  // namespace

QuillmarActivityTelemetry::QuillmarActivityTelemetry(Environment environment)
    : env_(std::move(environment)),
      lifecycleSessionID_(Event::newIdentifier()),
      lifecycleStartedUptime_(env_.queue.clock().uptimeSeconds()) {}

QuillmarActivityTelemetry::~QuillmarActivityTelemetry() = default;

std::filesystem::path QuillmarActivityTelemetry::defaultQueueFile(const platform::HostRoot& root) {
    return root.home() / "Library/Application Support/Quillmar" / kQueueFileName;
}

std::string QuillmarActivityTelemetry::appVersionText(const std::string& shortVersion, const std::string& build) {
    // "2.1" and "45" give "2.1 (45)"; with one part empty the other stands alone.
    if (!shortVersion.empty() && !build.empty()) return shortVersion + " (" + build + ")";
    if (!shortVersion.empty()) return shortVersion;
    if (!build.empty()) return build;
    return "unknown";
}

nlohmann::json QuillmarActivityTelemetry::requestBody(const QuillmarActivityEvent& event) {
    // Flooring, unlike truncation, keeps the milliseconds within 0 to 999 before 1970 too: a
    // quarter second before it becomes -1 s and 750 ms.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(event.occurredAt);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(event.occurredAt - seconds).count();
    std::string date = platform::InternetDate::format(seconds);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
    // Goes in before the last character, so the formatted text must end in a one-character zone
    // mark: 10:00:07Z with 42 ms becomes 10:00:07.042Z.
    date.insert(date.size() - 1, fraction);
    return {
        {"event_id", event.eventID},
        {"lifecycle_session_id", event.lifecycleSessionID},
        {"kind", event.kind},
        {"occurred_at", date},
        {"sequence", event.sequence},
        {"app_version", event.appVersion},
        {"foreground_elapsed_seconds", event.foregroundElapsedSeconds},
    };
}

// Public operations: each hops onto the queue.

void QuillmarActivityTelemetry::onQueue(std::function<void(QuillmarActivityTelemetry&)> work) {
    // The work carries a weak anchor instead of this, as the telemetry may be gone by the time it
    // runs.
    env_.queue.async([weak = anchor_.weak(), work = std::move(work)] { Anchor::with(weak, work); });
}

void QuillmarActivityTelemetry::start(ForegroundEligibility foregroundEligibility) {
    onQueue([test = std::move(foregroundEligibility)](QuillmarActivityTelemetry& self) mutable {
        // Only the first start counts; the foreground test passed to a later one is dropped.
        if (self.isStarted_) return;
        self.isStarted_ = true;
        self.foregroundEligibility_ = std::move(test);
        if (QuillmarActivityPrivacy::isCollectionEnabled(self.env_.defaults)) {
            self.activateCollectionIfNeeded();
        } else {
            self.deactivateCollectionAndDeleteQueue();
        }
    });
}

void QuillmarActivityTelemetry::setCollectionEnabled(bool enabled) {
    onQueue([enabled](QuillmarActivityTelemetry& self) {
        // Before start the call has no effect, since start reads the stored setting itself. The
        // setting is not written here.
        if (!self.isStarted_) return;
        if (enabled) {
            self.activateCollectionIfNeeded();
        } else {
            self.deactivateCollectionAndDeleteQueue();
        }
    });
}

void QuillmarActivityTelemetry::networkStatusChanged(bool isOnline) {
    onQueue([isOnline](QuillmarActivityTelemetry& self) { self.applyNetworkStatus(isOnline); });
}

void QuillmarActivityTelemetry::authenticatedSessionAvailable() {
    // A retry delay still running is respected, unlike when the network comes back.
    onQueue([](QuillmarActivityTelemetry& self) { self.flushIfPossible(); });
}

void QuillmarActivityTelemetry::dashboardStateChanged() {
    onQueue([](QuillmarActivityTelemetry& self) { self.reconcileForegroundOnMain(); });
}

void QuillmarActivityTelemetry::terminate() {
    // Synchronous, so the closing events are recorded before the call returns. The answer to the
    // upload is not waited for; if the app exits first, the in-flight file makes the next load put
    // the batch back to pending.
    env_.queue.sync([this] {
        if (!isStarted_ || !isCollectionActive_) return;
        if (isForeground_) {
            // isForeground_ must stay true until this returns: if the append inside rotates the
            // session, the new session then gets its own foreground start for this end to close.
            consumeForegroundElapsed(Event::kForegroundEnded);
            isForeground_ = false;
            lastForegroundSampleUptime_.reset();
        }
        append(Event::kProcessEnded, 0);
        persistQueue();
        flushIfPossible();
    });
}

std::vector<QuillmarActivityEvent> QuillmarActivityTelemetry::eventsSnapshot() {
    return env_.queue.sync([this] { return events_; });
}

// Collection on and off.

void QuillmarActivityTelemetry::activateCollectionIfNeeded() {
    if (isCollectionActive_) return;
    // Sets this activation apart from earlier ones, whose late upload answers are then ignored.
    ++collectionGeneration_;
    isCollectionActive_ = true;
    beginLifecycleSession();
    // Must come before the process start is added: loading clears events_, and append would save
    // over the queue file before it was read. The active flag is set earlier still, as append does
    // nothing without it.
    loadQueue();
    append(Event::kProcessStarted, 0);
    installObservers();
    startTimers();
    reconcileForegroundOnMain();
    env_.queue.asyncAfter(kFirstUploadDelay, [weak = anchor_.weak()] {
        Anchor::with(weak, [](QuillmarActivityTelemetry& self) { self.flushIfPossible(); });
    });
}

void QuillmarActivityTelemetry::deactivateCollectionAndDeleteQueue() {
    // The files are checked as well, because a run that starts with collection off may still find
    // a queue on disk.
    if (!isCollectionActive_ && events_.empty() && !fileExists(env_.queueFile) && !fileExists(inFlightFile())) return;
    // The new generation makes applyUploadResult ignore the answer to the cancelled request, so
    // isUploading_ has to be cleared here or no later activation could upload.
    ++collectionGeneration_;
    isCollectionActive_ = false;
    isUploading_ = false;
    if (inFlightRequest_) inFlightRequest_->cancel();
    inFlightRequest_.reset();
    isForeground_ = false;
    lastForegroundSampleUptime_.reset();
    foregroundTimer_.reset();
    batchTimer_.reset();
    cancelRetry();
    uploadFailureCount_ = 0;
    nextUploadAllowedUptime_ = 0;
    observers_.clear();
    events_.clear();
    removeFile(env_.queueFile);
    removeFile(inFlightFile());
}

void QuillmarActivityTelemetry::installObservers() {
    const auto weak = anchor_.weak();
    const auto hop = [this, weak](std::function<void(QuillmarActivityTelemetry&)> work) {
        // The queue is held by plain pointer, so it must outlive the observers.
        return [queue = &env_.queue, weak, work = std::move(work)] {
            queue->async([weak, work] { Anchor::with(weak, work); });
        };
    };
    observers_.push_back(env_.systemEvents.observe({
        .foregroundMayHaveChanged = hop([](QuillmarActivityTelemetry& self) { self.reconcileForegroundOnMain(); }),
        .willSleep = hop([](QuillmarActivityTelemetry& self) { self.handleSleep(); }),
        .didWake = hop([](QuillmarActivityTelemetry& self) {
            self.append(Event::kWake, 0);
            // Going to sleep ended any foreground episode, so the test has to be asked again for a
            // new one to open.
            self.reconcileForegroundOnMain();
            self.flushIfPossible();
        }),
    }));
}

void QuillmarActivityTelemetry::startTimers() {
    const auto weak = anchor_.weak();
    foregroundTimer_ = std::make_unique<platform::RepeatingTimer>(env_.queue, kForegroundInterval, [weak] {
        Anchor::with(weak, [](QuillmarActivityTelemetry& self) {
            // The sample measures the time since the previous one, not the interval, so a late
            // tick still counts in full up to the cap for one event.
            if (self.isForeground_) self.consumeForegroundElapsed(Event::kForegroundHeartbeat);
        });
    });
    batchTimer_ = std::make_unique<platform::RepeatingTimer>(env_.queue, kBatchInterval, [weak] {
        Anchor::with(weak, [](QuillmarActivityTelemetry& self) { self.flushIfPossible(); });
    });
    foregroundTimer_->start();
    batchTimer_->start();
}

// Foreground episodes.

void QuillmarActivityTelemetry::reconcileForegroundOnMain() {
    // The test runs on the main queue and its answer comes back to env_.queue. By then collection
    // may be off or the state unchanged, which setForeground checks. Without a test the answer is
    // no.
    env_.mainQueue.async([weak = anchor_.weak(), queue = &env_.queue, test = foregroundEligibility_] {
        const bool foreground = test ? test() : false;
        queue->async([weak, foreground] {
            Anchor::with(weak, [foreground](QuillmarActivityTelemetry& self) { self.setForeground(foreground); });
        });
    });
}

void QuillmarActivityTelemetry::setForeground(bool foreground) {
    if (!isCollectionActive_ || foreground == isForeground_) return;
    if (!foreground) {
        consumeForegroundElapsed(Event::kForegroundEnded);
        isForeground_ = false;
        lastForegroundSampleUptime_.reset();
        append(Event::kAppBackgrounded, 0);
        return;
    }
    isForeground_ = true;
    lastForegroundSampleUptime_ = uptime();
    append(Event::kForegroundStarted, 0);
}

void QuillmarActivityTelemetry::consumeForegroundElapsed(const std::string& kind) {
    const double now = uptime();
    const double elapsed = std::max(0.0, lastForegroundSampleUptime_ ? now - *lastForegroundSampleUptime_ : 0.0);
    // Moved forward before the append, because a rotation inside it would otherwise report the
    // same seconds a second time.
    lastForegroundSampleUptime_ = now;
    if (isOnline_) {
        append(kind, elapsed);
        return;
    }
    // The summary takes the seconds and the end event carries 0, so they count once. With 40
    // seconds since the last sample, an offline end gives a summary of 40 and an end of 0, and an
    // offline heartbeat gives just the summary.
    append(Event::kOfflineForegroundSummary, elapsed);
    if (kind == Event::kForegroundEnded) append(Event::kForegroundEnded, 0);
}

void QuillmarActivityTelemetry::handleSleep() {
    if (isForeground_) {
        // Sampling now and clearing the sample time keeps the time asleep out of the foreground
        // seconds.
        consumeForegroundElapsed(Event::kForegroundEnded);
        isForeground_ = false;
        lastForegroundSampleUptime_.reset();
    }
    if (!isCollectionActive_) return;
    rotateLifecycleIfNeeded();
    appendWithoutRotation(Event::kSleep, 0);
    Policy::prune(events_, env_.queue.clock().now());
    persistQueue();
    if (events_.size() > kUploadThreshold) flushIfPossible();
}

// Recording.

void QuillmarActivityTelemetry::beginLifecycleSession() {
    lifecycleSessionID_ = Event::newIdentifier();
    lifecycleStartedUptime_ = uptime();
    // Sequences count per session and are increased before use, so its first event gets 1.
    sequence_ = 0;
}

void QuillmarActivityTelemetry::rotateLifecycleIfNeeded() {
    // Callers must have checked that collection is active. The events below use
    // appendWithoutRotation, since append would come straight back here.
    if (uptime() - lifecycleStartedUptime_ < static_cast<double>(kSessionRotation.count())) return;
    if (isForeground_) {
        double elapsed = std::max(0.0, lastForegroundSampleUptime_ ? uptime() - *lastForegroundSampleUptime_ : 0.0);
        if (!isOnline_) {
            appendWithoutRotation(Event::kOfflineForegroundSummary, elapsed);
            elapsed = 0;
        }
        appendWithoutRotation(Event::kForegroundEnded, elapsed);
    }
    appendWithoutRotation(Event::kProcessEnded, 0);
    // Has to sit between the end and the start events, as each is stamped with the current
    // identifier and sequence. Online in the foreground with 30 seconds unsampled, the old session
    // closes with a foreground end of 30 and a process end; the new one opens with a process start
    // numbered 1 and a foreground start numbered 2.
    beginLifecycleSession();
    appendWithoutRotation(Event::kProcessStarted, 0);
    if (isForeground_) {
        appendWithoutRotation(Event::kForegroundStarted, 0);
        // The seconds up to here are in the old session's events, so counting restarts.
        lastForegroundSampleUptime_ = uptime();
    }
    Policy::prune(events_, env_.queue.clock().now());
    persistQueue();
}

void QuillmarActivityTelemetry::append(const std::string& kind, double foregroundElapsedSeconds) {
    if (!isCollectionActive_) return;
    rotateLifecycleIfNeeded();
    appendWithoutRotation(kind, foregroundElapsedSeconds);
    Policy::prune(events_, env_.queue.clock().now());
    persistQueue();
    if (events_.size() > kUploadThreshold) flushIfPossible();
}

void QuillmarActivityTelemetry::appendWithoutRotation(const std::string& kind, double foregroundElapsedSeconds) {
    // Changes memory only: callers prune and save afterwards, so events added as a group are
    // written once.
    ++sequence_;
    events_.push_back(Event{
        .eventID = Event::newIdentifier(),
        .lifecycleSessionID = lifecycleSessionID_,
        .kind = kind,
        .occurredAt = env_.queue.clock().now(),
        .sequence = sequence_,
        .appVersion = env_.appVersion,
        .foregroundElapsedSeconds = Policy::boundedElapsedSeconds(foregroundElapsedSeconds),
        .wasSubmitted = std::nullopt,
    });
}

// Uploads.

void QuillmarActivityTelemetry::applyNetworkStatus(bool isOnline) {
    if (isOnline == isOnline_) return;
    // Sampled before isOnline_ changes, so the seconds land under the state they were spent in:
    // going offline yields a heartbeat, coming online an offline summary.
    if (isForeground_) consumeForegroundElapsed(Event::kForegroundHeartbeat);
    isOnline_ = isOnline;
    if (!isOnline) return;
    // Without clearing these, the flush below would be held back until the old delay had run out.
    uploadFailureCount_ = 0;
    nextUploadAllowedUptime_ = 0;
    cancelRetry();
    flushIfPossible();
}

void QuillmarActivityTelemetry::flushIfPossible() {
    if (!isCollectionActive_) return;
    rotateLifecycleIfNeeded();
    if (!isOnline_ || isUploading_ || events_.empty() || uptime() < nextUploadAllowedUptime_) return;
    isUploading_ = true;
    const std::uint64_t generation = collectionGeneration_;
    // Can be empty although the queue is not, for instance when only submitted starts are left.
    const auto batch = Policy::uploadBatch(events_, kBatchMaximum);
    if (batch.empty()) {
        isUploading_ = false;
        return;
    }
    Policy::IDSet sentIDs;
    Policy::IDSet newIDs;
    for (const auto& event : batch) {
        sentIDs.insert(event.eventID);
        // The batch may include starts submitted earlier; keeping them out of newIDs means that a
        // failure does not turn them back to pending.
        if (!event.isSubmitted()) newIDs.insert(event.eventID);
    }
    // Named before they are marked, so that an end of the app between the two leaves nothing
    // that looks sent.
    recordInFlight(newIDs);
    for (auto& event : events_)
        if (newIDs.contains(event.eventID)) event.wasSubmitted = true;
    persistQueue();

    std::vector<nlohmann::json> bodies;
    bodies.reserve(batch.size());
    for (const auto& event : batch) bodies.push_back(requestBody(event));
    inFlightRequest_ = env_.uploader.submitActivityBatch(
        std::move(bodies), [weak = anchor_.weak(), queue = &env_.queue, generation, sentIDs,
                            newIDs](std::optional<ActivityUploadError> error) {
            // The answer may come after the app has let go of the telemetry and its queue.
            if (weak.expired()) return;
            queue->async([weak, generation, sentIDs, newIDs, error = std::move(error)] {
                Anchor::with(weak, [&](QuillmarActivityTelemetry& self) {
                    self.applyUploadResult(generation, sentIDs, newIDs, error);
                });
            });
        });
}

void QuillmarActivityTelemetry::applyUploadResult(std::uint64_t generation, const Policy::IDSet& sentIDs,
                                                  const Policy::IDSet& newIDs,
                                                  const std::optional<ActivityUploadError>& error) {
    // An answer from before a switch-off must not touch the state, which may by now belong to a
    // new activation with its own request.
    if (!isCollectionActive_ || generation != collectionGeneration_) return;
    inFlightRequest_.reset();
    isUploading_ = false;
    if (!error || isSettledRejection(*error)) {
        uploadFailureCount_ = 0;
        nextUploadAllowedUptime_ = 0;
        // Open starts stay in the queue after being sent, still marked, because later events need
        // them. If a process start, a foreground start and a heartbeat were sent and the episode
        // is still open, only the heartbeat goes.
        const auto anchors = Policy::requiredCapacityAnchorIDs(events_);
        std::erase_if(events_, [&](const Event& event) {
            return sentIDs.contains(event.eventID) && !anchors.contains(event.eventID);
        });
        persistQueue();
        clearInFlight();
        // Open starts alone do not set off another upload at once; a pending one waits for a later
        // flush.
        const bool more = std::any_of(events_.begin(), events_.end(),
                                      [&](const Event& event) { return !anchors.contains(event.eventID); });
        if (more) flushIfPossible();
        return;
    }
    events_ = Policy::restoringPendingState(events_, newIDs);
    // Saved before the in-flight file is removed. The other way round, an end of the app in
    // between would leave events marked as submitted with nothing to bring them back.
    persistQueue();
    clearInFlight();
    scheduleRetry();
}

void QuillmarActivityTelemetry::scheduleRetry() {
    // The count stops at the length of the table, so the first failure takes entry 0 and the last
    // entry repeats while uploads keep failing.
    uploadFailureCount_ = std::min(uploadFailureCount_ + 1, static_cast<int>(kRetryDelaySeconds.size()));
    const auto delay = std::chrono::seconds(kRetryDelaySeconds[static_cast<std::size_t>(uploadFailureCount_ - 1)]);
    // Holds back flushes from the batch timer and from new events too, not just the retry.
    nextUploadAllowedUptime_ = uptime() + static_cast<double>(delay.count());
    const std::uint64_t number = ++lastRetryNumber_;
    // The delayed block is not withdrawn but carries its number. If that is 7 and the field has
    // since become 0 through cancelRetry, or 8 through a newer retry, the block does nothing.
    retryWorkItem_ = number;
    env_.queue.asyncAfter(delay, [weak = anchor_.weak(), number] {
        Anchor::with(weak, [number](QuillmarActivityTelemetry& self) {
            if (self.retryWorkItem_ != number) return;  // cancelled or replaced
            self.retryWorkItem_ = 0;
            self.flushIfPossible();
        });
    });
}

void QuillmarActivityTelemetry::cancelRetry() {
    retryWorkItem_ = 0;
}

// The files.

void QuillmarActivityTelemetry::persistQueue() {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& event : events_) array.push_back(event.queueFileJSON());
    std::string content;
    try {
        content = array.dump();
    } catch (const nlohmann::json::exception&) {
        // dump throws on text that is not valid UTF-8; the file then keeps its previous content.
        return;
    }
    // A failed write is let pass: the events are still in memory, and the next save writes the
    // whole queue again.
    writePrivateFile(env_.queueFile, content);
}

void QuillmarActivityTelemetry::loadQueue() {
    events_.clear();
    auto read = platform::readFileLimited(env_.queueFile, kMaximumQueueFileBytes);
    if (read.ok()) {
        // With exceptions turned off, broken JSON gives a discarded value, and the queue starts
        // empty.
        auto document = nlohmann::json::parse(*read.data, nullptr, false);
        // One damaged record costs that record, not the whole queue.
        if (!document.is_discarded() && document.is_array()) {
            for (const auto& element : document)
                if (auto event = Event::fromQueueFileJSON(element)) events_.push_back(std::move(*event));
        }
    }
    // A batch the last run sent without hearing back was not taken: it goes out again.
    auto inFlight = platform::readFileLimited(inFlightFile(), kMaximumQueueFileBytes);
    if (inFlight.ok()) {
        auto document = nlohmann::json::parse(*inFlight.data, nullptr, false);
        Policy::IDSet ids;
        if (!document.is_discarded() && document.is_array())
            for (const auto& id : document)
                if (id.is_string()) ids.insert(id.get<std::string>());
        events_ = Policy::restoringPendingState(events_, ids);
    }
    if (!read.ok() && !inFlight.ok()) return;
    // Events may have passed the retention time while the app was not running. Saving before
    // clearing keeps the in-flight names until the pending state is on disk.
    Policy::prune(events_, env_.queue.clock().now());
    persistQueue();
    clearInFlight();
}

void QuillmarActivityTelemetry::recordInFlight(const Policy::IDSet& newIDs) {
    // Stores identifiers alone, as a JSON array of strings; the events themselves are in the queue
    // file.
    writePrivateFile(inFlightFile(), nlohmann::json(newIDs).dump());
}

void QuillmarActivityTelemetry::clearInFlight() {
    removeFile(inFlightFile());
}

std::filesystem::path QuillmarActivityTelemetry::inFlightFile() const {
    // Lies beside the queue file, so a different queue location moves both.
    return env_.queueFile.parent_path() / kInFlightFileName;
}

double QuillmarActivityTelemetry::uptime() const {
    return env_.queue.clock().uptimeSeconds();
}

}  // namespace quillmar::settings
