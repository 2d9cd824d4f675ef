/*
 * Checks the status record that tells other processes how far an installation has come: its JSON
 * form, its file modes, its state changes and the reply built from it. Each test works on a real
 * file below a temporary folder, and a second store on the same path plays another process. Writes
 * create or replace the whole record, transitions alter one that already exists, and response()
 * combines the record with the open transaction, if there is one. The last two tests put writers
 * under concurrency and sudden death, where a reader must still find a complete record.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "daemon/update/UpdateFileError.h"
#include "daemon/update/UpdateInstallationStatusStore.h"
#include "tests/daemon/update/UpdateSandbox.h"
#include "tests/support/ChangingChild.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using update::UpdateInstallationGate;
using Store = update::UpdateInstallationStatusStore;
using State = Store::State;

// The order of this list matters: StatesKeepTheirRawValues pairs it with its strings by index.
const auto& kAllStates = allInstallationStates();

// Each call draws a fresh random id, so two results are different transactions even when version
// and build are equal. The start time is fixed, which lets tests tell it apart from the update
// time they pass to write().
UpdateInstallationGate::Snapshot transaction(const std::string& version = "1.4.2", const std::string& build = "57") {
    UpdateInstallationGate::Snapshot snapshot;
    snapshot.transactionID = shared::Uuid::random();
    snapshot.stagedPackagePath = "/Library/Application Support/Quillmar/Updates/Quillmar-X.pkg";
    snapshot.expectedVersion = version;
    snapshot.expectedBundleVersion = build;
    snapshot.expectedDaemonSHA256 = std::string(64, 'a');
    snapshot.source = "app";
    snapshot.ownerPID = 4321;
    snapshot.startedAtUTC = "2026-03-01T09:15:00Z";
    return snapshot;
}

// The permission bits of `path`; none when it cannot be read.
std::optional<unsigned> modeOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    // An empty optional never equals a mode, so an unreadable path fails the comparison instead of
    // passing by accident.
    return info.st_mode & 0777;
}

class StatusStoreTest : public ::testing::Test {
protected:
    std::filesystem::path statusPath() const {
        return temp.path() / "Library/Application Support/Quillmar/UpdateStatus/status.json";
    }
    // Uses the process's own user and group, so giving the file to them needs no special rights.
    Store makeStore() const { return Store(statusPath(), ::geteuid(), ::getegid()); }

    // Lists whatever a write left next to the record, such as a temporary file. The iterator
    // throws when the folder is missing, so a write must come first.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(statusPath().parent_path()))
            if (entry.path().filename() != "status.json") names.push_back(entry.path().filename().string());
        return names;
    }

    TempDir temp;
    // Declared after temp because makeStore() builds its path from it.
    Store store = makeStore();
};

TEST_F(StatusStoreTest, StatesKeepTheirRawValues) {
    const std::vector<std::string> raw = {"preparing",
                                          "installing",
                                          "postinstall_bootstrap_authorized",
                                          "postinstall_verified",
                                          "app_relaunch_acknowledged",
                                          "rollback_pending_health",
                                          "rollback_health_retrying",
                                          "rollback_health_resuming",
                                          "completed",
                                          "rolled_back",
                                          "recovery_failed",
                                          "manual_recovery_required",
                                          "launch_failed"};
    // The index into raw is unchecked, so a state added to allInstallationStates() needs its
    // string here at the same position. Both directions are checked, since stored files depend on
    // these exact strings.
    for (std::size_t i = 0; i < kAllStates.size(); ++i) {
        EXPECT_EQ(Store::rawValue(kAllStates[i]), raw[i]);
        EXPECT_EQ(Store::stateFromRawValue(raw[i]), kAllStates[i]);
    }
    // "idle" appears only in replies, when there is no record to report. It is not a state that
    // can be stored.
    EXPECT_EQ(Store::stateFromRawValue("idle"), std::nullopt);
}

TEST_F(StatusStoreTest, WriteCreatesAPrivateDurableRecord) {
    auto snapshot = transaction();
    store.write(State::preparing, snapshot, "2026-03-01T09:15:05Z");

    auto stored = nlohmann::json::parse(temp.read("Library/Application Support/Quillmar/UpdateStatus/status.json"));
    // Comparing the whole object also fails on an extra key, not just on a missing or changed one.
    EXPECT_EQ(stored, (nlohmann::json{{"schema_version", "quillmar_update_installation_state.v1"},
                                      {"transaction_id", snapshot.transactionID.string()},
                                      {"state", "preparing"},
                                      {"expected_version", "1.4.2"},
                                      {"expected_bundle_version", "57"},
                                      {"started_at_utc", "2026-03-01T09:15:00Z"},
                                      {"updated_at_utc", "2026-03-01T09:15:05Z"}}));
    struct stat info {};
    ASSERT_EQ(::stat(statusPath().c_str(), &info), 0);
    // The owner may write and the group may only read; others get nothing. The folder's 0750
    // follows the same split, with the execute bit needed to reach the file.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_gid, ::getegid());
    EXPECT_EQ(modeOf(statusPath().parent_path()), 0750u);
    // The shared folders above stay open to the readers of the file.
    EXPECT_EQ(modeOf(statusPath().parent_path().parent_path()), 0755u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(StatusStoreTest, EveryWriteRestoresModes) {
    // The first write creates the file and folder so that their modes can be loosened. The second
    // must tighten both, which shows that modes are set on existing paths too and not just at
    // creation.
    store.write(State::preparing, transaction(), "2026-03-01T09:15:05Z");
    ::chmod(statusPath().c_str(), 0666);
    ::chmod(statusPath().parent_path().c_str(), 0777);
    store.write(State::installing, transaction(), "2026-03-01T09:16:00Z");
    EXPECT_EQ(modeOf(statusPath()), 0640u);
    EXPECT_EQ(modeOf(statusPath().parent_path()), 0750u);
}

TEST_F(StatusStoreTest, StoreWithoutSharedGroupIsOwnerOnly) {
    // With no owner and group given, the group loses its access: 0640 becomes 0600 for the file
    // and 0750 becomes 0700 for the folder.
    Store privateStore(statusPath(), std::nullopt, std::nullopt);
    privateStore.write(State::preparing, transaction(), "2026-03-01T09:15:05Z");
    EXPECT_EQ(modeOf(statusPath()), 0600u);
    EXPECT_EQ(modeOf(statusPath().parent_path()), 0700u);
}

TEST_F(StatusStoreTest, TransitionNeedsARecord) {
    try {
        // A missing record is reported with the same code as a corrupt one, and the failed call
        // must not create the file.
        store.transitionExistingRecord(State::launchFailed, "2026-03-01T09:20:00Z");
        FAIL() << "changed a record that does not exist";
    } catch (const update::UpdateFileError& error) {
        EXPECT_EQ(error.code(), update::UpdateFileError::readCorruptFile);
    }
    EXPECT_FALSE(std::filesystem::exists(statusPath()));

    auto snapshot = transaction();
    store.write(State::preparing, snapshot, "2026-03-01T09:15:05Z");
    // Only the state and the update time change. The id, version and start time are carried over
    // from the stored record, as the caller passes none of them.
    store.transitionExistingRecord(State::launchFailed, "2026-03-01T09:20:00Z");
    auto record = store.read();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->transactionID, snapshot.transactionID);
    EXPECT_EQ(record->state, State::launchFailed);
    EXPECT_EQ(record->startedAtUTC, "2026-03-01T09:15:00Z");
    EXPECT_EQ(record->updatedAtUTC, "2026-03-01T09:20:00Z");
    EXPECT_EQ(record->expectedVersion, "1.4.2");
}

// A conditional move changes only the record it names, in the state it names.
TEST_F(StatusStoreTest, ConditionalTransitionMovesOnlyTheNamedRecordFromTheNamedState) {
    auto earlier = transaction();
    auto later = transaction();
    // Without a record this returns false, whereas transitionExistingRecord throws. The shortened
    // time is never stored because nothing is written.
    EXPECT_FALSE(store.transitionRecord(earlier.transactionID, State::preparing, State::launchFailed, "09:20"));
    EXPECT_FALSE(std::filesystem::exists(statusPath()));

    store.write(State::preparing, later, "2026-03-01T09:15:05Z");
    // The two refusals cover one mismatch each: first the wrong id with the right state, then the
    // right id with the wrong state.
    EXPECT_FALSE(
        store.transitionRecord(earlier.transactionID, State::preparing, State::launchFailed, "2026-03-01T09:20:00Z"));
    EXPECT_FALSE(
        store.transitionRecord(later.transactionID, State::installing, State::launchFailed, "2026-03-01T09:20:00Z"));
    EXPECT_EQ(store.read()->state, State::preparing);
    // The time is checked as well as the state, so a refused move that merely refreshed the
    // timestamp would be noticed.
    EXPECT_EQ(store.read()->updatedAtUTC, "2026-03-01T09:15:05Z");

    EXPECT_TRUE(
        store.transitionRecord(later.transactionID, State::preparing, State::launchFailed, "2026-03-01T09:20:00Z"));
    auto record = store.read();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->transactionID, later.transactionID);
    EXPECT_EQ(record->state, State::launchFailed);
    EXPECT_EQ(record->updatedAtUTC, "2026-03-01T09:20:00Z");
}

TEST_F(StatusStoreTest, RecordsThatDoNotDecodeCountAsNone) {
    const nlohmann::json good = {{"schema_version", "quillmar_update_installation_state.v1"},
                                 {"transaction_id", shared::Uuid::random().string()},
                                 {"state", "completed"},
                                 {"expected_version", "1.4"},
                                 {"expected_bundle_version", "12"},
                                 {"started_at_utc", "2026-03-01T09:15:00Z"},
                                 {"updated_at_utc", "2026-03-01T09:15:00Z"}};
    // The base record has to decode first; otherwise the altered copies below could be rejected
    // for some unrelated reason.
    EXPECT_TRUE(Store::Record::decode(good.dump()));
    std::vector<nlohmann::json> bad;
    // Each of the seven keys yields two bad records, one without the key and one with a number
    // where a string belongs. With the unknown state and the malformed id, that makes 16.
    for (const auto& [key, _] : good.items()) {
        auto missing = good;
        missing.erase(key);
        bad.push_back(missing);
        auto mistyped = good;
        mistyped[key] = 1;
        bad.push_back(mistyped);
    }
    auto unknownState = good;
    unknownState["state"] = "idle";
    bad.push_back(unknownState);
    auto badID = good;
    badID["transaction_id"] = "not-a-uuid";
    bad.push_back(badID);
    for (const auto& record : bad) EXPECT_FALSE(Store::Record::decode(record.dump())) << record.dump();
    // The first text is valid JSON but not an object, and the second is not valid JSON. Both must
    // give an empty result instead of an exception.
    EXPECT_FALSE(Store::Record::decode("[]"));
    EXPECT_FALSE(Store::Record::decode("{"));
}

TEST_F(StatusStoreTest, ResponseWithoutATransaction) {
    EXPECT_EQ(store.response(std::nullopt),
              (nlohmann::json{
                  {"status", "ok"}, {"schema_version", "quillmar_update_installation_state.v1"}, {"state", "idle"}}));
    // Every key is present and the id is valid, so the unknown state "resting" alone makes the
    // record undecodable. The reply is then the same idle state as with no file at all.
    temp.write(
        "Library/Application Support/Quillmar/UpdateStatus/status.json",
        R"({"schema_version":"quillmar_update_installation_state.v1","transaction_id":")" +
            shared::Uuid::random().string() +
            R"(","state":"resting","expected_version":"1","expected_bundle_version":"1","started_at_utc":"x","updated_at_utc":"x"})");
    EXPECT_EQ(store.response(std::nullopt)["state"], "idle");

    auto snapshot = transaction();
    store.write(State::rolledBack, snapshot, "2026-03-01T09:30:00Z");
    auto reply = store.response(std::nullopt);
    EXPECT_EQ(reply["status"], "ok");
    EXPECT_EQ(reply["state"], "rolled_back");
    EXPECT_EQ(reply["transaction_id"], snapshot.transactionID.string());
    // The seven fields of the record plus "status".
    EXPECT_EQ(reply.size(), 8u);
}

TEST_F(StatusStoreTest, ResponseWithAnOpenTransaction) {
    // Leaves the finished record of an earlier transaction in the file, the usual situation when a
    // new update starts and has not yet written a status.
    auto older = transaction("1.4.1", "50");
    store.write(State::completed, older, "2026-02-01T10:00:00Z");
    const auto before = temp.read("Library/Application Support/Quillmar/UpdateStatus/status.json");

    auto open = transaction();
    // The old "completed" must not be taken for the new transaction. The reply comes from the open
    // snapshot instead, with its start time used as the update time as well.
    auto reply = store.response(open);
    EXPECT_EQ(reply, (nlohmann::json{{"status", "ok"},
                                     {"schema_version", "quillmar_update_installation_state.v1"},
                                     {"transaction_id", open.transactionID.string()},
                                     {"state", "installing"},
                                     {"expected_version", "1.4.2"},
                                     {"expected_bundle_version", "57"},
                                     {"started_at_utc", "2026-03-01T09:15:00Z"},
                                     {"updated_at_utc", "2026-03-01T09:15:00Z"}}));
    // Building the reply only reads: the older record stays in the file byte for byte.
    EXPECT_EQ(temp.read("Library/Application Support/Quillmar/UpdateStatus/status.json"), before);

    // Once the stored record carries the open transaction's id, its state and time replace the
    // assumed "installing".
    store.write(State::postinstallVerified, open, "2026-03-01T09:18:00Z");
    reply = store.response(open);
    EXPECT_EQ(reply["state"], "postinstall_verified");
    EXPECT_EQ(reply["updated_at_utc"], "2026-03-01T09:18:00Z");
}

TEST_F(StatusStoreTest, ConcurrentWritersLeaveOneWholeRecord) {
    Store otherProcess = makeStore();  // another process's store on the same file
    std::set<std::string> written;
    std::mutex writtenLock;
    std::atomic<bool> sawDamage{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 6; ++t) {
        writers.emplace_back([&, t] {
            // Even threads use one store and odd threads the other, so three threads share each
            // object. This tests writers within one store and across two stores at once, 150
            // writes in total.
            Store& target = t % 2 ? otherProcess : store;
            for (int i = 0; i < 25; ++i) {
                auto snapshot = transaction("1." + std::to_string(t), std::to_string(i));
                target.write(State::installing, snapshot, "2026-03-01T09:15:00Z");
                // The lock guards only the set of ids. The write above stays outside it, since
                // holding it there would make the writers take turns and hide any clash between
                // them.
                std::lock_guard guard(writtenLock);
                written.insert(snapshot.transactionID.string());
            }
        });
    }
    std::thread reader([&] {
        for (int i = 0; i < 200; ++i) {
            // Reads the raw file while the writers run, so a record written in place piece by
            // piece could be seen half finished. Rounds before the first write find no file and
            // are skipped.
            std::ifstream in(statusPath());
            if (!in) continue;
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!Store::Record::decode(text)) sawDamage = true;
        }
    });
    for (auto& writer : writers) writer.join();
    reader.join();
    EXPECT_FALSE(sawDamage);
    // Which writer comes last is not determined, so the check asks only that the surviving record
    // is one of those written.
    auto record = store.read();
    ASSERT_TRUE(record);
    EXPECT_TRUE(written.count(record->transactionID.string()));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(StatusStoreTest, CrashMidWriteKeepsAWholeRecord) {
    auto committed = transaction();
    store.write(State::preparing, committed, "2026-03-01T09:15:05Z");

    // The loop has no exit, so the work stops only when the child is killed. Calling started()
    // after a write means that at least one "installing" record is complete by the first signal,
    // which is why the check below does not expect "preparing".
    ASSERT_TRUE(killMidWork([&](const auto& started) {
        Store writer = makeStore();
        for (int i = 0;; ++i) {
            writer.write(State::installing, transaction("9.9", std::to_string(i)), "2026-03-01T09:16:00Z");
            started();
        }
    }));

    auto record = store.read();
    ASSERT_TRUE(record) << "a killed writer left a damaged record";
    EXPECT_EQ(record->state, State::installing);
    // A later write goes through as usual.
    store.write(State::launchFailed, committed, "2026-03-01T09:17:00Z");
    // Shows that nothing the killed writer held or left behind keeps a later write from
    // succeeding.
    EXPECT_EQ(store.read()->state, State::launchFailed);
}

}  // namespace
}  // namespace quillmar::testing
