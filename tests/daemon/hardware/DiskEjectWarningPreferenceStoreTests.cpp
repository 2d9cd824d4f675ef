/*
 * Checks a store that keeps one boolean, DADisableEjectNotification, in a property list file,
 * working on real files in a temporary directory. A test puts a file in place or leaves it
 * missing, calls state() or setSuppressed(), then looks at what is on disk. That look goes through
 * libplist in entries() and not through the store, so a mistake shared by the store's reading and
 * writing would still show. Store calls return a variant of state or error; stateOf() gives the
 * state, or null when the call failed.
 */
#include "daemon/hardware/DiskEjectWarningPreferenceStore.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using hardware::DiskEjectWarningPreferenceError;
using hardware::DiskEjectWarningPreferenceState;
using hardware::DiskEjectWarningPreferenceStore;

// Takes ownership of root: the tree is freed here, so a caller must not touch it or any node added
// to it afterwards.
std::string binaryPlist(plist_t root) {
    char* data = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &data, &length);
    // The length is passed along because a binary property list may contain zero bytes, at which a
    // plain C string would end.
    std::string bytes(data, length);
    plist_to_bin_free(data);
    plist_free(root);
    return bytes;
}

// The file's dictionary as key → XML fragment of the value, for comparisons.
std::map<std::string, std::string> entries(const std::filesystem::path& path, const TempDir& dir) {
    const std::string data = dir.read(path.filename().string());
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &root);
    std::map<std::string, std::string> result;
    if (!root || plist_get_node_type(root) != PLIST_DICT) return result;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(root, &iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root, iter, &key, &value);
        // libplist reports the end of the dictionary by leaving the key null.
        if (!key) break;
        char* xml = nullptr;
        std::uint32_t length = 0;
        // The value still belongs to root. Appending it directly would give it two owners and free
        // it twice, so the wrapper gets a copy that goes away with it.
        plist_t copy = plist_copy(value);
        plist_t wrapper = plist_new_array();
        plist_array_append_item(wrapper, copy);
        plist_to_xml(wrapper, &xml, &length);
        // The text includes the XML header and the array around the value. Comparing two such
        // texts is fine, but a test after a single value has to search for its tag.
        result[key] = std::string(xml, length);
        plist_to_xml_free(xml);
        plist_free(wrapper);
        std::free(key);
    }
    std::free(iter);
    plist_free(root);
    return result;
}

// The pointer leads into result, so it may be kept just as long as the variant lives.
const DiskEjectWarningPreferenceState* stateOf(const DiskEjectWarningPreferenceStore::Result& result) {
    return std::get_if<DiskEjectWarningPreferenceState>(&result);
}

class DiskEjectWarningStore : public ::testing::Test {
protected:
    TempDir dir;
    // Members are initialised in declaration order, so dir must stay declared above path. This
    // builds a name and creates no file.
    std::filesystem::path path = dir / "com.apple.DiskArbitration.diskarbitrationd.plist";
};

TEST_F(DiskEjectWarningStore, MissingFileReadsAsNotSuppressedAndIsCreatedOnWrite) {
    DiskEjectWarningPreferenceStore store(path, true);
    const auto initial = store.state();
    ASSERT_TRUE(stateOf(initial));
    // A missing file is an ordinary state and not an error. The restart flag is already true
    // before anything has been written.
    EXPECT_EQ(*stateOf(initial), (DiskEjectWarningPreferenceState{false, true}));

    const auto written = store.setSuppressed(true);
    ASSERT_TRUE(stateOf(written));
    EXPECT_EQ(stateOf(written)->toDictionary(), (nlohmann::json{{"suppressed", true}, {"restart_required", true}}));
    const auto stored = entries(path, dir);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(stored.at("DADisableEjectNotification").find("<true/>"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: a newly created file is readable
    // by everybody.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // Nothing left behind beside the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(DiskEjectWarningStore, OtherEntriesSurviveAWrite) {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "DAAutoMountDisable", plist_new_bool(1));
    plist_dict_set_item(root, "Comment", plist_new_string("kept"));
    dir.write(path.filename().string(), binaryPlist(root));
    const auto before = entries(path, dir);

    DiskEjectWarningPreferenceStore store(path, false);
    ASSERT_TRUE(stateOf(store.setSuppressed(true)));
    ASSERT_TRUE(stateOf(store.setSuppressed(false)));
    auto after = entries(path, dir);
    // Turning suppression off stores an explicit false and does not remove the entry, so the key
    // has to be erased before comparing with the earlier content.
    EXPECT_NE(after.at("DADisableEjectNotification").find("<false/>"), std::string::npos);
    after.erase("DADisableEjectNotification");
    EXPECT_EQ(after, before);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The file existed before the store wrote to it and ends with 0600, not the 0644 that a newly
    // created one gets.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DiskEjectWarningStore, FileThatIsNotADictionaryIsRefusedAndKept) {
    plist_t array = plist_new_array();
    plist_array_append_item(array, plist_new_bool(1));
    const std::string arrayBytes = binaryPlist(array);
    // Content that parses but has an array at its root is invalidPropertyList; content that does
    // not parse at all is reported as platform.
    const std::pair<std::string, DiskEjectWarningPreferenceError::Kind> cases[] = {
        {arrayBytes, DiskEjectWarningPreferenceError::Kind::invalidPropertyList},
        {"not a property list", DiskEjectWarningPreferenceError::Kind::platform},
    };
    for (const auto& [content, kind] : cases) {
        dir.write(path.filename().string(), content);
        DiskEjectWarningPreferenceStore store(path, true);
        // A braced list is evaluated from left to right, so the read comes before the write. Both
        // have to fail in the same way.
        for (const auto& result : {store.state(), store.setSuppressed(true)}) {
            const auto* error = std::get_if<DiskEjectWarningPreferenceError>(&result);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind, kind);
        }
        EXPECT_EQ(dir.read(path.filename().string()), content);
    }
}

TEST_F(DiskEjectWarningStore, ValueThatIsNotABooleanReadsAsNotSuppressed) {
    // An integer 1 counts as true, while 7 and the string "YES" do not: being nonzero or sounding
    // affirmative is not enough.
    const std::pair<plist_t, bool> cases[] = {
        {plist_new_string("YES"), false}, {plist_new_uint(1), true}, {plist_new_uint(7), false}};
    for (const auto& [value, expected] : cases) {
        plist_t root = plist_new_dict();
        // The dictionary takes over the node and binaryPlist() frees it, so a node from the table
        // serves for one round.
        plist_dict_set_item(root, "DADisableEjectNotification", value);
        dir.write(path.filename().string(), binaryPlist(root));
        DiskEjectWarningPreferenceStore store(path, true);
        const auto result = store.state();
        ASSERT_TRUE(stateOf(result));
        EXPECT_EQ(stateOf(result)->suppressed, expected);
        EXPECT_TRUE(stateOf(result)->restartRequired);
    }
}

TEST_F(DiskEjectWarningStore, SmokeTestPassesAndLeavesNothingBehind) {
    // The smoke test may work in the given folder but has to clear up after itself. A folder that
    // does not exist makes it fail.
    EXPECT_TRUE(DiskEjectWarningPreferenceStore::runSmokeTest(dir.path()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_FALSE(DiskEjectWarningPreferenceStore::runSmokeTest(dir / "missing-folder"));
}

}  // namespace
}  // namespace quillmar::testing
