/*
 * Checks settings stores that keep typed values under string keys: one backed by a JSON file, one
 * in memory, and one that holds changes back and writes them later in batches. The file tests
 * write through one store object and read through another, or look at the raw bytes, so that the
 * file itself is what gets checked. The write-behind tests put a counting store underneath and a
 * hand-run queue beside it. A set call then only records the change, and the backing store sees
 * nothing until the test runs the queue or the store is destroyed.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "platform/core/Clock.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/WriteBehindDefaultsStore.h"
#include "tests/support/TempDir.h"

using namespace quillmar::platform;
using quillmar::testing::TempDir;

TEST(DefaultsStore, TypedValuesRoundTripThroughTheFile) {
    TempDir dir;
    // The test does not create the Preferences folder, so the first write has to.
    auto file = dir / "Preferences/com.quillmar.test.json";
    {
        FileDefaultsStore store(file);
        EXPECT_TRUE(store.setString("selectedLanguage", "ko"));
        EXPECT_TRUE(store.setNumber("threshold", 72.5));
        EXPECT_TRUE(store.setInteger("count", 3));
        EXPECT_TRUE(store.setBoolean("enabled", true));
        // 0x00 and 0xff are not plain text, and 0xff can never occur in UTF-8, so the bytes need
        // an encoded form to fit in a JSON file.
        EXPECT_TRUE(store.setData("blob", {0x00, 0xff, 0x10}));
        EXPECT_TRUE(store.setValue("list", nlohmann::json::array({1, 2})));
        EXPECT_TRUE(store.setValue("map", nlohmann::json{{"a", 1}}));
    }
    // A second store on the same path, opened after the first has gone, so the values can only
    // come from the file.
    FileDefaultsStore store(file);
    EXPECT_EQ(store.string("selectedLanguage"), "ko");
    EXPECT_EQ(store.number("threshold"), 72.5);
    EXPECT_EQ(store.integer("count"), 3);
    EXPECT_EQ(store.boolean("enabled"), true);
    EXPECT_EQ(store.data("blob"), (std::vector<std::uint8_t>{0x00, 0xff, 0x10}));
    EXPECT_EQ(store.array("list")->size(), 2u);
    EXPECT_EQ((*store.dictionary("map"))["a"], 1);
    // A value of another type is absent, not coerced.
    EXPECT_FALSE(store.boolean("selectedLanguage"));
    EXPECT_FALSE(store.string("threshold"));
    EXPECT_FALSE(store.dictionary("blob"));
    EXPECT_TRUE(store.remove("enabled"));
    EXPECT_FALSE(store.contains("enabled"));
    EXPECT_TRUE(store.remove("never-set"));
}

// Each child writes 60 keys of its own, p0.0 to p0.59 and p1.0 to p1.59, into one file. A store
// that wrote back only what it had read at the start would drop the other child's keys, and the
// final count would fall below 120.
TEST(DefaultsStore, TwoProcessesWritingDifferentKeysLoseNothing) {
    TempDir dir;
    auto file = dir / "shared.json";
    constexpr int kWrites = 60;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        // The child leaves through _exit, so it neither returns into the test runner nor runs the
        // destructors of objects copied by the fork, such as dir.
        if (children[c] == 0) {
            FileDefaultsStore store(file);
            bool ok = true;
            // The write stands before "&& ok", so a failure does not short-circuit the writes that
            // follow it.
            for (int i = 0; i < kWrites; ++i)
                ok = store.setInteger("p" + std::to_string(c) + "." + std::to_string(i), i) && ok;
            ::_exit(ok ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    FileDefaultsStore store(file);
    EXPECT_EQ(store.dictionaryRepresentation().size(), 2u * kWrites);
    EXPECT_EQ(store.lastError(), "");
}

TEST(DefaultsStore, CorruptFileIsReportedAndKeptNotSilentlyEmptied) {
    TempDir dir;
    auto file = dir.write("domain.json", "{\"selectedLanguage\": \"de\", oops");
    FileDefaultsStore store(file);
    EXPECT_FALSE(store.string("selectedLanguage"));
    EXPECT_NE(store.lastError(), "");

    // The first write after the failed read starts a new domain, which is the moment the
    // unreadable file must not be overwritten.
    ASSERT_TRUE(store.setString("selectedLanguage", "en"));
    EXPECT_EQ(store.string("selectedLanguage"), "en");
    // The unreadable original was moved aside, byte for byte.
    int kept = 0;
    for (auto& entry : std::filesystem::directory_iterator(dir.path())) {
        // The rest of the name after this prefix is not fixed, so the folder is searched instead
        // of opening one known path.
        if (entry.path().filename().string().starts_with("domain.json.corrupt-")) {
            ++kept;
            EXPECT_EQ(dir.read(entry.path().filename().string()), "{\"selectedLanguage\": \"de\", oops");
        }
    }
    EXPECT_EQ(kept, 1);
}

TEST(DefaultsStore, DomainPathsLieBelowTheHostRoot) {
    HostRoot root("/srv/qm");
    EXPECT_EQ(FileDefaultsStore::systemDomainPath(root, "com.quillmar.chargeLimiter.state.v1").string(),
              "/srv/qm/Library/Preferences/com.quillmar.chargeLimiter.state.v1.json");
    EXPECT_EQ(FileDefaultsStore::userDomainPath(root, "com.fernhollow.Quillmar.Debug").string(),
              "/srv/qm/Users/user/Library/Preferences/com.fernhollow.Quillmar.Debug.json");
}

TEST(DefaultsStore, InMemoryFakeReportsWriteFailures) {
    InMemoryDefaultsStore store;
    EXPECT_TRUE(store.setBoolean("a", true));
    store.setFailWrites(true);
    EXPECT_FALSE(store.setBoolean("a", false));
    // The refused write must leave the earlier value, true, in place.
    EXPECT_EQ(store.boolean("a"), true);
}

// The byte 0xe9 opens a three-byte sequence in UTF-8, so "caf\xe9" ends in the middle of a
// character. The JSON library throws when asked to serialize such text, and the store has to turn
// that into a false return before the file is touched.
TEST(DefaultsStore, TextThatIsNotUtf8IsAFailedWriteThatLeavesTheDomainAsItWas) {
    TempDir dir;
    auto file = dir / "domain.json";
    FileDefaultsStore store(file);
    ASSERT_TRUE(store.setString("selectedLanguage", "ko"));
    const std::string before = dir.read("domain.json");

    struct Case {
        const char* name;
        std::string key;
        nlohmann::json value;
    };
    const Case cases[] = {
        {"value", "title", "caf\xe9"},
        {"key", "caf\xe9", "x"},
        {"nested value", "list", nlohmann::json::array({"ok", "\xff\xfe"})},
    };
    for (const auto& c : cases) {
        // Starts as true so that a setValue that throws, and so never assigns, fails the next
        // check too.
        bool written = true;
        EXPECT_NO_THROW(written = store.setValue(c.key, c.value)) << c.name;
        EXPECT_FALSE(written) << c.name;
        EXPECT_NE(store.lastError(), "") << c.name;
        EXPECT_EQ(dir.read("domain.json"), before) << c.name;
    }
    EXPECT_EQ(store.string("selectedLanguage"), "ko");

    InMemoryDefaultsStore memory;
    EXPECT_FALSE(memory.setString("title", "caf\xe9"));
    EXPECT_FALSE(memory.contains("title"));
    // dump() throws on text that is not UTF-8, so this also shows that none was kept.
    EXPECT_NO_THROW(memory.dictionaryRepresentation().dump());
}

namespace {

// A backing domain that counts its writes, and can be made to fail them.
class CountingDefaultsStore final : public DefaultsStore {
public:
    std::optional<nlohmann::json> value(const std::string& key) const override { return inner.value(key); }
    bool setValue(const std::string& key, const nlohmann::json& value) override {
        // Attempts are counted, including those refused while failing is set.
        ++writes;
        return !failing && inner.setValue(key, value);
    }
    bool remove(const std::string& key) override {
        ++writes;
        return !failing && inner.remove(key);
    }
    nlohmann::json dictionaryRepresentation() const override { return inner.dictionaryRepresentation(); }
    bool setValues(const std::map<std::string, std::optional<nlohmann::json>>& changes) override {
        ++batches;
        // A failed batch adds to batches but not to writes, because it returns before the base
        // class applies the individual changes.
        if (failing) return false;
        return DefaultsStore::setValues(changes);
    }
    std::string lastError() const override { return failing ? "disk full" : ""; }

    // Public so that tests can seed and read the domain without moving the counters.
    InMemoryDefaultsStore inner;
    int batches = 0;
    int writes = 0;
    bool failing = false;
};

}  // namespace

// A drag sets the same keys many times before the write queue comes round: each is written
// once, all of them in one write, and the caller reads its own writes meanwhile.
TEST(WriteBehindDefaultsStore, CoalescesKeysIntoOneWriteOffTheCallersQueue) {
    ManualClock clock;
    ManualQueue writes("com.quillmar.test.defaults-writes", clock);
    CountingDefaultsStore backing;
    backing.inner.setString("kept", "as it was");
    WriteBehindDefaultsStore store(backing, writes);

    // Forty sets on two keys. The last round has i = 19, which leaves 2000 + 19 = 2019 and, 19
    // being odd, false.
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(store.setInteger("manualFanSpeed", 2000 + i));
        EXPECT_TRUE(store.setBoolean("isUnifiedFanControl", i % 2 == 0));
    }
    EXPECT_TRUE(store.remove("kept"));
    EXPECT_EQ(store.integer("manualFanSpeed"), 2019);
    EXPECT_FALSE(store.contains("kept"));
    EXPECT_EQ(backing.batches, 0) << "nothing is written on the caller's queue";
    // Two set keys and one removal: a removal waits its turn like a value does.
    EXPECT_EQ(store.pendingCount(), 3u);

    // One task covers all 41 calls, so later changes join the flush already queued.
    EXPECT_EQ(writes.runUntilIdle(), 1u);
    EXPECT_EQ(backing.batches, 1);
    EXPECT_EQ(backing.writes, 3);
    EXPECT_EQ(backing.inner.integer("manualFanSpeed"), 2019);
    EXPECT_EQ(backing.inner.boolean("isUnifiedFanControl"), false);
    EXPECT_FALSE(backing.inner.contains("kept"));
    EXPECT_EQ(store.pendingCount(), 0u);
}

namespace {

// A store writing behind over a counting one, its writes on a hand-run queue.
class WriteBehindDefaultsStoreTest : public ::testing::Test {
protected:
    ManualClock clock;
    ManualQueue writes{"com.quillmar.test.defaults-writes", clock};
    CountingDefaultsStore backing;
    // Declared last, so it is destroyed first, while the backing store and queue it refers to
    // still exist.
    WriteBehindDefaultsStore store{backing, writes};
};

TEST_F(WriteBehindDefaultsStoreTest, AFailedFlushKeepsItsKeysForTheNextWithoutLosingNewerValues) {
    backing.failing = true;
    store.setString("selectedLanguage", "ko");
    store.setString("appTheme", "dark");
    // This returns even though the flush fails, so a failed flush does not requeue itself
    // endlessly. The next set brings the retry.
    writes.runUntilIdle();
    EXPECT_EQ(store.lastError(), "disk full");
    EXPECT_EQ(store.pendingCount(), 2u);
    EXPECT_EQ(store.string("selectedLanguage"), "ko") << "the program still sees what it wrote";

    backing.failing = false;
    // Only this key is set again. "dark" reaches the backing store from the batch that failed,
    // while "en" replaces the "ko" kept from it.
    store.setString("selectedLanguage", "en");
    writes.runUntilIdle();
    EXPECT_EQ(backing.inner.string("selectedLanguage"), "en");
    EXPECT_EQ(backing.inner.string("appTheme"), "dark");
    EXPECT_EQ(store.pendingCount(), 0u);
}

TEST_F(WriteBehindDefaultsStoreTest, RefusesWhatTheFileCannotHoldAtOnce) {
    // The queue is never run here, so the refusal has to come from the call itself.
    EXPECT_FALSE(store.setString("title", "caf\xe9"));
    EXPECT_FALSE(store.contains("title"));
    EXPECT_EQ(store.pendingCount(), 0u);
}

}  // namespace

// The same file as the store writing through, written atomically, other writers' keys kept;
// what is still queued when the store goes is written then.
TEST(WriteBehindDefaultsStore, KeepsTheFileFormatAndWritesWhatIsLeftWhenItGoes) {
    TempDir dir;
    const auto file = dir / "Preferences/com.fernhollow.Quillmar.json";
    FileDefaultsStore(file).setString("writtenByAnotherProcess", "yes");
    ManualClock clock;
    ManualQueue writes("com.quillmar.test.defaults-writes", clock);
    {
        FileDefaultsStore backing(file);
        WriteBehindDefaultsStore store(backing, writes);
        EXPECT_EQ(store.string("writtenByAnotherProcess"), "yes");
        store.setData("currentCurve", {0x7b, 0x7d});
        writes.runUntilIdle();
        // Written by a separate store between the two flushes. The final write must merge with the
        // file as it is by then, or this key would be lost.
        FileDefaultsStore(file).setString("alsoByAnotherProcess", "yes");
        // The queue is not run after this, so the value reaches the file only when store is
        // destroyed. That happens before backing goes, as it was declared later.
        store.setNumber("manualFanSpeed", 2500.0);
    }
    FileDefaultsStore reread(file);
    EXPECT_EQ(reread.data("currentCurve"), (std::vector<std::uint8_t>{0x7b, 0x7d}));
    EXPECT_EQ(reread.number("manualFanSpeed"), 2500.0);
    EXPECT_EQ(reread.string("writtenByAnotherProcess"), "yes");
    EXPECT_EQ(reread.string("alsoByAnotherProcess"), "yes");
    EXPECT_EQ(reread.lastError(), "");
}
