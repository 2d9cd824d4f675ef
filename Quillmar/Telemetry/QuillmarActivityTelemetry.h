#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/Telemetry/ActivityBatchSubmitter.h"
#include "Quillmar/Telemetry/ActivitySystemEvents.h"
#include "Quillmar/Telemetry/QuillmarActivityQueuePolicy.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/HostRoot.h"
#include "platform/core/RepeatingTimer.h"

namespace quillmar::settings {

// The app's usage telemetry. While the user's consent is on it records lifecycle sessions,
// foreground episodes of the dashboard window with their heartbeats, and system sleep and wake;
// keeps them in a per-user queue file; and uploads them in batches of at most 32 with a growing
// back-off after failures. With consent off it records nothing and deletes the queue.
//
// All state lives on its own serial queue; every public call but `terminate` returns at once.
// The foreground test runs on the main queue only.
class QuillmarActivityTelemetry {
public:
    static constexpr const char* kQueueLabel = "com.quillmar.activity-telemetry";
    static constexpr const char* kQueueFileName = "activity-telemetry-queue.json";
    // The batch in flight, so that a batch cut short by the app's end is sent again at the next
    // start instead of being taken for sent.
    static constexpr const char* kInFlightFileName = "activity-telemetry-in-flight.json";

    static constexpr std::chrono::seconds kForegroundInterval{300};
    static constexpr std::chrono::seconds kBatchInterval{900};
    static constexpr std::chrono::seconds kFirstUploadDelay{30};
    static constexpr std::chrono::seconds kSessionRotation{86400};
    static constexpr std::size_t kUploadThreshold = 31;
    static constexpr int kBatchMaximum = 32;
    static constexpr std::array<std::int64_t, 5> kRetryDelaySeconds{60, 300, 900, 3600, 21600};
    // A queue file is at most 256 short records; anything much larger is not ours.
    static constexpr std::size_t kMaximumQueueFileBytes = 1024 * 1024;

    using ForegroundEligibility = std::function<bool()>;

    struct Environment {
        // The telemetry's own serial queue; its clock gives the uptime and the date.
        platform::DispatchQueue& queue;
        platform::DispatchQueue& mainQueue;
        platform::DefaultsStore& defaults;
        ActivityBatchSubmitter& uploader;
        ActivitySystemEvents& systemEvents;
        std::filesystem::path queueFile;
        std::string appVersion;
    };

    explicit QuillmarActivityTelemetry(Environment environment);
    ~QuillmarActivityTelemetry();
    QuillmarActivityTelemetry(const QuillmarActivityTelemetry&) = delete;
    QuillmarActivityTelemetry& operator=(const QuillmarActivityTelemetry&) = delete;

    // "~/Library/Application Support/Quillmar/activity-telemetry-queue.json" below the root.
    static std::filesystem::path defaultQueueFile(const platform::HostRoot& root);
    // "1.4.2 (57)", one of them alone, or "unknown".
    static std::string appVersionText(const std::string& shortVersion, const std::string& build);
    // The seven-key upload form of one event, its date with milliseconds.
    static nlohmann::json requestBody(const QuillmarActivityEvent& event);

    // On the main thread, once: keeps the foreground test and starts or clears collection.
    void start(ForegroundEligibility foregroundEligibility);
    // The consent switch; ignored until started.
    void setCollectionEnabled(bool enabled);
    void networkStatusChanged(bool isOnline);
    void authenticatedSessionAvailable();
    void dashboardStateChanged();
    // Closes the session, saves and tries a last upload; returns when the records are saved.
    // Never from the telemetry's own queue.
    void terminate();

    // For tests: the queue as it stands, read on the telemetry's queue.
    std::vector<QuillmarActivityEvent> eventsSnapshot();

private:
    using Anchor = base::WeakAnchor<QuillmarActivityTelemetry>;

    void activateCollectionIfNeeded();
    void deactivateCollectionAndDeleteQueue();
    void installObservers();
    void startTimers();
    void reconcileForegroundOnMain();
    void setForeground(bool foreground);
    void consumeForegroundElapsed(const std::string& kind);
    void rotateLifecycleIfNeeded();
    void append(const std::string& kind, double foregroundElapsedSeconds);
    void appendWithoutRotation(const std::string& kind, double foregroundElapsedSeconds);
    void applyNetworkStatus(bool isOnline);
    void handleSleep();
    void flushIfPossible();
    void applyUploadResult(std::uint64_t generation, const QuillmarActivityQueuePolicy::IDSet& sentIDs,
                           const QuillmarActivityQueuePolicy::IDSet& newIDs,
                           const std::optional<ActivityUploadError>& error);
    void scheduleRetry();
    void cancelRetry();
    void persistQueue();
    void loadQueue();
    void recordInFlight(const QuillmarActivityQueuePolicy::IDSet& newIDs);
    void clearInFlight();
    void beginLifecycleSession();
    double uptime() const;
    std::filesystem::path inFlightFile() const;
    // Runs `work` on the telemetry's queue while the object exists.
    void onQueue(std::function<void(QuillmarActivityTelemetry&)> work);

    Environment env_;
    std::vector<std::unique_ptr<ActivitySystemEvents::Observation>> observers_;
    std::unique_ptr<platform::RepeatingTimer> foregroundTimer_;
    std::unique_ptr<platform::RepeatingTimer> batchTimer_;
    bool isStarted_ = false;
    bool isCollectionActive_ = false;
    std::uint64_t collectionGeneration_ = 0;
    bool isOnline_ = false;
    bool isForeground_ = false;
    bool isUploading_ = false;
    int uploadFailureCount_ = 0;
    double nextUploadAllowedUptime_ = 0;
    // The pending retry is the one whose number this is; 0 when none is pending.
    std::uint64_t retryWorkItem_ = 0;
    std::uint64_t lastRetryNumber_ = 0;
    std::shared_ptr<QuillmarActivityRequestCancellation> inFlightRequest_;
    std::string lifecycleSessionID_;
    double lifecycleStartedUptime_ = 0;
    std::int64_t sequence_ = 0;
    std::optional<double> lastForegroundSampleUptime_;
    std::vector<QuillmarActivityEvent> events_;
    ForegroundEligibility foregroundEligibility_;
    Anchor anchor_{this};
};

}  // namespace quillmar::settings
