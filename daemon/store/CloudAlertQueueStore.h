#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daemon/store/CloudAlertQueueError.h"
#include "daemon/store/CloudAlertQueueItem.h"
#include "daemon/store/LogDatabase.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/SerialQueue.h"

namespace quillmar::store {

// The alerts the daemon would send to the user's webhook, kept locally in a root-only JSON
// file: at most 500, none older than 30 days. Nothing here transmits an alert. Every operation
// runs synchronously on the store's serial queue, so one read-modify-write of the file never
// interleaves with another, whichever thread calls.
//
// A damaged alert in the file is skipped and the others are kept. A file that cannot be read
// as a queue at all is moved aside (kept beside the queue) before a new queue replaces it.
class CloudAlertQueueStore {
public:
    static constexpr std::size_t maxItems = 500;
    static constexpr std::chrono::seconds retention{2'592'000};  // 30 days
    static constexpr std::size_t maxIdCharacters = 160;
    static constexpr std::size_t maxTitleCharacters = 160;
    static constexpr std::size_t maxMessageCharacters = 2000;
    static constexpr const char* queueLabel = "com.quillmar.cloud-alert-queue";
    static constexpr const char* defaultPath = "/Library/Application Support/Quillmar/cloud_alert_queue.json";
    // Names another file for the daemon's queue when set and not empty.
    static constexpr const char* pathEnvironmentVariable = "QUILLMAR_CLOUD_ALERT_QUEUE_PATH";

    // The queue in `fileURL`; what goes wrong with the file is recorded in `eventLog`.
    CloudAlertQueueStore(std::filesystem::path fileURL, LogDatabase& eventLog,
                         const platform::Clock& clock = platform::SystemClock::shared(),
                         const platform::ConsoleLog& console = platform::ConsoleLog::standard());

    // Stores a new "queued" alert and returns it; an alert whose id is already queued is
    // returned unchanged and nothing is added. Without an id a random UUID is used.
    std::optional<CloudAlertQueueItem> enqueue(const std::string& kind, const std::string& severity,
                                               const std::string& title, const std::string& message,
                                               const std::optional<std::string>& id = std::nullopt,
                                               CloudAlertQueueError* error = nullptr);
    // The newest `limit` (1…200) alerts, oldest of them first, with the given status if one is given.
    std::vector<CloudAlertQueueItem> list(std::int64_t limit, const std::optional<std::string>& status = std::nullopt);
    // Marks up to `limit` (1…100) queued alerts, oldest first, as delivered locally, without
    // sending anything; returns them as changed.
    std::optional<std::vector<CloudAlertQueueItem>> flushLocalTest(std::int64_t limit,
                                                                   CloudAlertQueueError* error = nullptr);
    // Replaces the file with an empty queue.
    bool clear(CloudAlertQueueError* error = nullptr);

    const std::filesystem::path& fileURL() const { return fileURL_; }

private:
    struct LoadedQueue {
        std::vector<CloudAlertQueueItem> items;
        bool unusableFile = false;  // present, but not readable as a queue
    };

    LoadedQueue readPruned() const;
    // Keeps an unusable file aside so a write never destroys what could not be read.
    bool setAsideUnusableFile(const LoadedQueue& loaded, CloudAlertQueueError* error) const;
    bool write(const std::vector<CloudAlertQueueItem>& items, CloudAlertQueueError* error) const;

    const std::filesystem::path fileURL_;
    LogDatabase& eventLog_;
    const platform::Clock& clock_;
    const platform::ConsoleLog& console_;
    mutable platform::SerialQueue queue_;
};

}  // namespace quillmar::store
