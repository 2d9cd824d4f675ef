/*
 * Tests a queue of alerts kept as a JSON array in one file, using a temporary folder and a clock
 * that moves only when told to. Alerts enter through enqueue, are read by list and are marked
 * delivered by flushLocalTest, while successful changes also leave events in a log database. Some
 * tests write the file by hand to set up ages and damage that enqueue would not produce. File
 * content, returned items and logged events are then compared.
 */
#include "daemon/store/CloudAlertQueueStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/core/InternetDate.h"
#include "shared/Uuid/Uuid.h"
#include "tests/support/TempDir.h"

namespace quillmar::store {
namespace {

using namespace std::chrono_literals;
using platform::CapturedLog;
using platform::ManualClock;
using testing::TempDir;

std::string repeat(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

class CloudAlertQueueStoreTest : public ::testing::Test {
protected:
    // The ID is repeated in title and message to keep items apart. Fields not set here, such as
    // lastError, keep their defaults.
    CloudAlertQueueItem storedItem(const std::string& id, platform::Clock::WallTime created) {
        CloudAlertQueueItem item;
        item.id = id;
        item.createdAt = platform::InternetDate::format(created);
        item.kind = "battery_helper_failure";
        item.severity = "critical";
        item.title = "title " + id;
        item.message = "message " + id;
        item.status = "queued";
        return item;
    }

    // Replaces the whole file behind the store's back, so no limit is applied and no event is
    // logged. The store picks the content up on its next call.
    void writeQueue(const nlohmann::json& array) { dir.write("Quillmar/cloud_alert_queue.json", array.dump(2)); }

    std::vector<std::string> ids(const std::vector<CloudAlertQueueItem>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item.id);
        return out;
    }

    // Events come back newest first, which is why tests look at index 0 for the latest action.
    std::vector<DiagnosticEvent> queueEvents() { return log.fetchEvidenceEvents(100, "cloud_alert.local_queue"); }

    // The log and the store are built from the folder, the clock and the console, so those three
    // must be declared before them.
    TempDir dir;
    ManualClock clock;
    CapturedLog console;
    LogDatabase log{dir / "incidents.sqlite", nullptr, clock, console.log()};
    CloudAlertQueueStore store{dir / "Quillmar" / "cloud_alert_queue.json", log, clock, console.log()};
};

TEST_F(CloudAlertQueueStoreTest, EnqueueStoresATrimmedAlertInAPrivateFile) {
    CloudAlertQueueError error;
    auto item = store.enqueue(" safe_restore ", "warning\n", "  Fans returned to automatic\n",
                              "\tThe app stopped answering.\n ", std::string("incident-1"), &error);
    ASSERT_TRUE(item) << error.description();
    EXPECT_EQ(item->title, "Fans returned to automatic");
    EXPECT_EQ(item->message, "The app stopped answering.");
    EXPECT_EQ(item->kind, "safe_restore");
    EXPECT_EQ(item->severity, "warning");
    // The manual clock has not been advanced, so this is its starting time; later tests count from
    // it.
    EXPECT_EQ(item->createdAt, "2023-11-14T22:13:20Z");
    EXPECT_EQ(item->status, "queued");
    EXPECT_EQ(item->attemptCount, 0);
    EXPECT_FALSE(item->deliveredAt);

    struct stat info {};
    ASSERT_EQ(::stat(store.fileURL().c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto file = nlohmann::json::parse(dir.read("Quillmar/cloud_alert_queue.json"));
    ASSERT_TRUE(file.is_array());
    EXPECT_EQ(file[0]["schemaVersion"], "cloud_alert_queue_item.v1");
    // In the file an undelivered alert has no such key at all, whereas toDictionary reports its
    // delivery time as null.
    EXPECT_FALSE(file[0].contains("deliveredAt"));

    auto events = queueEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].trigger, "safe_restore");
    EXPECT_EQ(events[0].action, "enqueue_local_alert");
    EXPECT_EQ(events[0].resultState, "queued");
    // Compared as text, so key order counts too. The event carries the title but not the message.
    EXPECT_EQ(events[0].payload,
              R"({"input_snapshot":{"queue_size":1,"severity":"warning","title":"Fans returned to automatic"}})");

    // Without an ID the store makes one: a UUID of 36 characters, hyphens included, with its
    // letters in upper case.
    auto generated = store.enqueue("manual_test", "info", "t", "m");
    ASSERT_TRUE(generated);
    EXPECT_EQ(generated->id.size(), 36u);
    EXPECT_TRUE(shared::Uuid::parse(generated->id));
    for (char c : generated->id) EXPECT_FALSE(c >= 'a' && c <= 'z');
}

TEST_F(CloudAlertQueueStoreTest, RejectsAlertsOutsideTheLimits) {
    // Eight bytes per character, so 160 of them make 1280 bytes and 320 code points and still fit
    // the title limit of 160.
    const std::string thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // one character, two code points
    struct Case {
        const char* name;
        std::string id, kind, title, message;
        bool accepted;
    };
    const Case cases[] = {
        {"limits exactly", "a", "k", repeat("t", 160), repeat("m", 2000), true},
        {"title too long", "b", "k", repeat("t", 161), "m", false},
        {"message too long", "c", "k", "t", repeat("m", 2001), false},
        {"id too long", repeat("i", 161), "k", "t", "m", false},
        {"id at limit", repeat("i", 160), "k", "t", "m", true},
        {"blank message", "d", "k", "t", " \n\t ", false},
        {"empty kind", "e", "", "t", "m", false},
        {"title counted in characters", "f", "k", repeat(thumbs, 160), "m", true},
        {"title of 161 characters", "g", "k", repeat(thumbs, 161), "m", false},
    };
    std::size_t accepted = 0;
    for (const auto& c : cases) {
        CloudAlertQueueError error;
        auto item = store.enqueue(c.kind, "info", c.title, c.message, c.id, &error);
        EXPECT_EQ(item.has_value(), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(error.kind, CloudAlertQueueError::Kind::invalidAlert) << c.name;
        }
        // Adds 1 for an accepted case and 0 for a refused one, three in total, so the final list
        // also proves that refused alerts left nothing behind.
        accepted += c.accepted;
    }
    EXPECT_EQ(store.list(200).size(), accepted);
}

TEST_F(CloudAlertQueueStoreTest, SameIdIsStoredOnce) {
    auto first = store.enqueue("manual_test", "info", "Local queue smoke", "first", std::string("local-alert-1"));
    // Time moves on so that a rebuilt item would differ in createdAt; the second call must return
    // the stored one unchanged, and it logs no second event.
    clock.advance(1min);
    auto second = store.enqueue("manual_test", "info", "Local queue duplicate", "second", std::string("local-alert-1"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(store.list(10).size(), 1u);
    EXPECT_EQ(queueEvents().size(), 1u);
}

TEST_F(CloudAlertQueueStoreTest, KeepsAtMost500AlertsOfTheLast30Days) {
    nlohmann::json array = nlohmann::json::array();
    // All 500 are an hour old, so age removes none and their equal times leave position to decide.
    // Adding one makes 501, "old-0" at the front goes, and "old-1" becomes the first.
    for (int i = 0; i < 500; ++i)
        array.push_back(storedItem("old-" + std::to_string(i), clock.now() - 1h).toFileObject());
    writeQueue(array);
    ASSERT_TRUE(store.enqueue("k", "info", "t", "m", std::string("new")));
    auto items = store.list(1000);
    EXPECT_EQ(items.size(), 200u);  // list returns at most 200, the newest
    EXPECT_EQ(items.back().id, "new");
    auto file = nlohmann::json::parse(dir.read("Quillmar/cloud_alert_queue.json"));
    ASSERT_EQ(file.size(), 500u);
    EXPECT_EQ(file[0]["id"], "old-1");

    nlohmann::json aged = nlohmann::json::array();
    // One second past 30 days is enough to be dropped, while 29 days is kept.
    aged.push_back(storedItem("expired", clock.now() - 30 * 24h - 1s).toFileObject());
    aged.push_back(storedItem("recent", clock.now() - 29 * 24h).toFileObject());
    auto unparseable = storedItem("unparseable", clock.now()).toFileObject();
    // An alert whose age cannot be worked out is dropped like an expired one, even though the rest
    // of it is valid.
    unparseable["createdAt"] = "yesterday";
    aged.push_back(unparseable);
    writeQueue(aged);
    EXPECT_EQ(ids(store.list(10)), std::vector<std::string>{"recent"});
}

TEST_F(CloudAlertQueueStoreTest, SkipsAMalformedAlertAndKeepsTheOthers) {
    nlohmann::json array = nlohmann::json::array();
    array.push_back(storedItem("first", clock.now()).toFileObject());
    auto broken = storedItem("broken", clock.now()).toFileObject();
    // The key has to be present even when there is no error to report; without it the item counts
    // as malformed.
    broken.erase("lastError");
    array.push_back(broken);
    array.push_back("not an alert");
    array.push_back(storedItem("third", clock.now()).toFileObject());
    writeQueue(array);

    EXPECT_EQ(ids(store.list(10)), (std::vector<std::string>{"first", "third"}));
    // Adding to a damaged queue must keep the good alerts in their order and append the new one
    // after them.
    ASSERT_TRUE(store.enqueue("k", "info", "t", "m", std::string("fourth")));
    EXPECT_EQ(ids(store.list(10)), (std::vector<std::string>{"first", "third", "fourth"}));
    EXPECT_TRUE(console.contains("skipped 2 malformed alert(s)"));
}

TEST_F(CloudAlertQueueStoreTest, KeepsAnUnreadableQueueFileAside) {
    dir.write("Quillmar/cloud_alert_queue.json", "{not a queue");
    EXPECT_TRUE(store.list(10).empty());
    EXPECT_EQ(dir.read("Quillmar/cloud_alert_queue.json"), "{not a queue");  // reading changes nothing

    // The first write is what moves the unreadable file aside, so its bytes survive under another
    // name while a new queue starts.
    ASSERT_TRUE(store.enqueue("k", "info", "t", "m", std::string("after")));
    EXPECT_EQ(ids(store.list(10)), std::vector<std::string>{"after"});
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "Quillmar")) {
        // Matched by prefix because the rest of the name is chosen by the store.
        if (entry.path().filename().string().starts_with("cloud_alert_queue.json.unreadable-")) {
            ++kept;
            EXPECT_EQ(dir.read("Quillmar/" + entry.path().filename().string()), "{not a queue");
        }
    }
    EXPECT_EQ(kept, 1);
}

TEST_F(CloudAlertQueueStoreTest, ListClampsItsLimitAndFiltersByStatus) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(store.enqueue("k", "info", "t", "m", "a" + std::to_string(i)));
        clock.advance(1s);
    }
    // A limit of 0 is raised to 1. The limit picks the newest alerts, but they are returned oldest
    // first, so 2 gives "a1" and then "a2".
    EXPECT_EQ(ids(store.list(0)), std::vector<std::string>{"a2"});
    EXPECT_EQ(ids(store.list(2)), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(store.list(10, std::string()).size(), 3u);  // an empty status is no filter
    EXPECT_TRUE(store.list(10, std::string("delivered_local")).empty());
}

TEST_F(CloudAlertQueueStoreTest, LocalFlushMarksTheOldestQueuedAlerts) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(store.enqueue("k", "info", "t", "m", "a" + std::to_string(i)));
    clock.advance(5min);
    auto changed = store.flushLocalTest(2);
    ASSERT_TRUE(changed);
    ASSERT_EQ(ids(*changed), (std::vector<std::string>{"a0", "a1"}));
    EXPECT_EQ((*changed)[0].status, "delivered_local");
    EXPECT_EQ((*changed)[0].attemptCount, 1);
    // Five minutes after the clock's start at 22:13:20, so the delivery time is that of the flush
    // and not of the enqueue.
    EXPECT_EQ((*changed)[0].deliveredAt, "2023-11-14T22:18:20Z");
    EXPECT_EQ(ids(store.list(10, std::string("queued"))), std::vector<std::string>{"a2"});

    auto events = queueEvents();
    // Three enqueues and one flush: marking two alerts logs a single event with their count.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].action, "flush_local_alert_queue");
    EXPECT_EQ(events[0].payload, R"({"input_snapshot":{"delivered_count":2}})");

    EXPECT_EQ(store.flushLocalTest(0)->size(), 1u);  // a limit below 1 counts as 1
    // With the file gone there is nothing to deliver, yet the call succeeds with an empty list. No
    // event is added either: three enqueues and two flushes that marked something make five.
    std::filesystem::remove(store.fileURL());
    auto none = store.flushLocalTest(10);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(std::filesystem::exists(store.fileURL()));  // rewritten even though nothing changed
    EXPECT_EQ(queueEvents().size(), 5u);

    // Passing false blanks the message but keeps its key, so the reply has the same shape either
    // way.
    auto reply = (*changed)[0].toDictionary(false);
    EXPECT_EQ(reply.size(), 11u);
    EXPECT_EQ(reply["message"], "");
    EXPECT_EQ(reply["delivered_at"], "2023-11-14T22:18:20Z");
    EXPECT_TRUE(storedItem("x", clock.now()).toDictionary(true)["delivered_at"].is_null());
}

TEST_F(CloudAlertQueueStoreTest, ReportsAWriteFailureAndKeepsTheOldFile) {
    // A regular file in place of the parent folder makes the write fail even when the tests run as
    // root, which permission bits would not.
    dir.write("blocker", "a file where the folder should be");
    CloudAlertQueueStore blocked(dir / "blocker" / "cloud_alert_queue.json", log, clock, console.log());
    CloudAlertQueueError error;
    EXPECT_FALSE(blocked.enqueue("k", "info", "t", "m", std::string("x"), &error));
    EXPECT_EQ(error.kind, CloudAlertQueueError::Kind::persistenceFailed);
    EXPECT_FALSE(error.detail.empty());
    EXPECT_FALSE(blocked.clear(&error));
    // An alert that could not be stored must not appear in the log as queued.
    EXPECT_TRUE(queueEvents().empty());
}

}  // namespace
}  // namespace quillmar::store
