/*
 * Keeps the alert queue as one JSON array that is loaded, pruned, changed and rewritten whole; no
 * alerts are held in memory between calls. Enqueue and flush load the file, set an unusable one
 * aside, write the result and only then record an event. Listing only reads, so what it prunes
 * stays in the file until a later write. Array order stands for age: new alerts go to the back and
 * trimming takes from the front.
 */
#include "daemon/store/CloudAlertQueueStore.h"

#include <algorithm>

#include "platform/core/AtomicFile.h"
#include "platform/core/InternetDate.h"
#include "shared/Text/UnicodeText.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::store {

namespace {

using shared::UnicodeText;

constexpr const char* kPolicyId = "cloud_alert.local_queue";
// Both words are stored in the file and compared on later runs; with a changed kQueued,
// flushLocalTest would pass over alerts already saved.
constexpr const char* kQueued = "queued";
constexpr const char* kDeliveredLocal = "delivered_local";

// Returns false so that a bool caller can report and leave in one statement; a null `error` drops
// the reason.
bool fail(CloudAlertQueueError* error, CloudAlertQueueError value) {
    if (error) *error = std::move(value);
    return false;
}

// Goes by position, not by createdAt: of 503 alerts the first 3 are erased.
void keepNewest(std::vector<CloudAlertQueueItem>& items) {
    if (items.size() > CloudAlertQueueStore::maxItems)
        items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(CloudAlertQueueStore::maxItems));
}

}  // namespace

// The log, clock and console are held by reference and must outlive the store.
CloudAlertQueueStore::CloudAlertQueueStore(std::filesystem::path fileURL, LogDatabase& eventLog,
                                           const platform::Clock& clock, const platform::ConsoleLog& console)
    : fileURL_(std::move(fileURL)), eventLog_(eventLog), clock_(clock), console_(console), queue_(queueLabel) {}

// A missing file is an ordinary empty queue. Any other read failure, text that is not JSON, or
// JSON that is not an array sets unusableFile, which the writing callers must handle before they
// replace the file.
CloudAlertQueueStore::LoadedQueue CloudAlertQueueStore::readPruned() const {
    LoadedQueue loaded;
    auto read = platform::readFileLimited(fileURL_);
    if (!read.ok()) {
        loaded.unusableFile = !read.missing;
        return loaded;
    }
    // With exceptions off, a parse failure yields a discarded value, for which is_array() is
    // false, so broken text and a wrong top-level type share one branch.
    auto document = nlohmann::json::parse(*read.data, nullptr, false);
    if (!document.is_array()) {
        loaded.unusableFile = true;
        return loaded;
    }

    const auto cutoff = clock_.now() - retention;
    std::size_t skipped = 0;
    for (const auto& element : document) {
        auto item = CloudAlertQueueItem::fromFileObject(element);
        if (!item) {
            ++skipped;
            continue;
        }
        auto created = platform::InternetDate::parse(item->createdAt);
        // An alert whose date cannot be parsed is dropped here without counting as skipped, since
        // its age is unknown. One created exactly at the cutoff stays.
        if (!created || *created < cutoff) continue;
        loaded.items.push_back(std::move(*item));
    }
    if (skipped > 0)
        console_.log("CloudAlertQueueStore",
                     "skipped " + std::to_string(skipped) + " malformed alert(s) in " + fileURL_.string());
    keepNewest(loaded.items);
    return loaded;
}

// True means the caller may write: either nothing was in the way or the old file has been moved.
// On false the caller must stop, as the file is still in place.
bool CloudAlertQueueStore::setAsideUnusableFile(const LoadedQueue& loaded, CloudAlertQueueError* error) const {
    if (!loaded.unusableFile) return true;
    auto aside = platform::moveAside(fileURL_, "unreadable");
    if (aside.empty())
        return fail(error, CloudAlertQueueError::persistenceFailed("the existing queue file " + fileURL_.string() +
                                                                   " cannot be read and could not be moved aside"));
    console_.log("CloudAlertQueueStore", "kept the unreadable queue file as " + aside.string());
    return true;
}

bool CloudAlertQueueStore::write(const std::vector<CloudAlertQueueItem>& items, CloudAlertQueueError* error) const {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& item : items) array.push_back(item.toFileObject());
    std::string text;
    try {
        // Strict handling throws on invalid UTF-8 instead of replacing it. The exception becomes
        // an error before the file is touched, so the previous queue remains.
        text = array.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& encoding) {
        return fail(error, CloudAlertQueueError::persistenceFailed(encoding.what()));
    }
    if (auto written = platform::writeFileAtomically(fileURL_, text, platform::FileWriteOptions::ownerOnly()); !written)
        return fail(error, CloudAlertQueueError::persistenceFailed(written.error));
    return true;
}

std::optional<CloudAlertQueueItem> CloudAlertQueueStore::enqueue(const std::string& kind, const std::string& severity,
                                                                 const std::string& title, const std::string& message,
                                                                 const std::optional<std::string>& id,
                                                                 CloudAlertQueueError* error) {
    CloudAlertQueueItem item;
    // Trimming comes before the checks, so a title of spaces counts as empty and is refused. An id
    // that is given but blank is refused as well; only an absent one gets a UUID.
    item.id = UnicodeText::trimmingWhitespaceAndNewlines(id ? *id : shared::Uuid::random().string());
    item.kind = UnicodeText::trimmingWhitespaceAndNewlines(kind);
    item.severity = UnicodeText::trimmingWhitespaceAndNewlines(severity);
    item.title = UnicodeText::trimmingWhitespaceAndNewlines(title);
    item.message = UnicodeText::trimmingWhitespaceAndNewlines(message);
    const bool valid = !item.id.empty() && UnicodeText::characterCount(item.id) <= maxIdCharacters &&
                       !item.kind.empty() && !item.severity.empty() && !item.title.empty() &&
                       UnicodeText::characterCount(item.title) <= maxTitleCharacters && !item.message.empty() &&
                       UnicodeText::characterCount(item.message) <= maxMessageCharacters;
    if (!valid) {
        fail(error, CloudAlertQueueError::invalidAlert());
        return std::nullopt;
    }

    // The search for the id, the append and the write share one block, so two callers with the
    // same id cannot both find it missing.
    return queue_.sync([&]() -> std::optional<CloudAlertQueueItem> {
        auto loaded = readPruned();
        if (!setAsideUnusableFile(loaded, error)) return std::nullopt;
        auto& items = loaded.items;
        auto existing = std::find_if(items.begin(), items.end(), [&](const auto& e) { return e.id == item.id; });
        if (existing != items.end()) {
            // Producers retry with the same id (an incident id): the first alert stands.
            CloudAlertQueueItem found = *existing;
            // Written although nothing was added, so that pruned alerts leave the file too.
            if (!write(items, error)) return std::nullopt;
            return found;
        }

        // Stamped inside the queue block, so stamps are taken in the order alerts are appended.
        item.createdAt = platform::InternetDate::format(clock_.now());
        item.status = kQueued;
        items.push_back(item);
        // With 500 alerts loaded, the new one makes 501 and the oldest goes; the new one is at the
        // back and stays.
        keepNewest(items);
        if (!write(items, error)) return std::nullopt;

        // Comes after the write, so the event tells of an alert that was stored. The size is the
        // one after trimming, and the message text is left out.
        eventLog_.recordDecisionEvent(kPolicyId, item.kind,
                                      {{"severity", item.severity},
                                       {"title", item.title},
                                       {"queue_size", static_cast<std::int64_t>(items.size())}},
                                      "enqueue_local_alert", kQueued,
                                      "알림을 외부 전송 전 로컬 대기열에 저장했습니다.");
        return item;
    });
}

std::vector<CloudAlertQueueItem> CloudAlertQueueStore::list(std::int64_t limit,
                                                            const std::optional<std::string>& status) {
    // Clamped while still signed: 0 or -5 becomes 1 and 1000 becomes 200, whereas a negative value
    // cast first would turn into a huge size.
    const auto clamped = static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 1, 200));
    return queue_.sync([&] {
        auto items = readPruned().items;
        // Filtering precedes trimming, so the limit counts matching alerts: with 3 queued among
        // 10, a limit of 5 returns those 3. An empty status filters nothing.
        if (status && !status->empty()) std::erase_if(items, [&](const auto& item) { return item.status != *status; });
        if (items.size() > clamped) items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(clamped));
        return items;
    });
}

std::optional<std::vector<CloudAlertQueueItem>> CloudAlertQueueStore::flushLocalTest(std::int64_t limit,
                                                                                     CloudAlertQueueError* error) {
    const auto clamped = static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 1, 100));
    return queue_.sync([&]() -> std::optional<std::vector<CloudAlertQueueItem>> {
        auto loaded = readPruned();
        if (!setAsideUnusableFile(loaded, error)) return std::nullopt;
        std::vector<CloudAlertQueueItem> changed;
        const auto now = platform::InternetDate::format(clock_.now());
        for (auto& item : loaded.items) {
            // Counts alerts changed, not alerts looked at, so delivered ones at the front do not
            // use up the limit.
            if (changed.size() >= clamped) break;
            if (item.status != kQueued) continue;
            item.status = kDeliveredLocal;
            item.attemptCount += 1;
            item.lastError.clear();
            item.deliveredAt = now;
            changed.push_back(item);
        }
        // Nothing is returned on failure, while an empty vector means the write worked but no
        // alert was queued.
        if (!write(loaded.items, error)) return std::nullopt;
        if (!changed.empty())
            eventLog_.recordDecisionEvent(
                kPolicyId, "local_flush_test", {{"delivered_count", static_cast<std::int64_t>(changed.size())}},
                "flush_local_alert_queue", kDeliveredLocal, "알림 대기열을 로컬 테스트 모드로 처리했습니다.");
        return changed;
    });
}

bool CloudAlertQueueStore::clear(CloudAlertQueueError* error) {
    // The empty list is written as an empty array, which readPruned loads as a usable queue
    // without alerts.
    return queue_.sync([&] { return write({}, error); });
}

}  // namespace quillmar::store
