/*
 * Exercises the two secret stores through write, read and remove, and looks at what
 * KeychainSecretStore leaves on disk. The fixture gives each test its own temporary root, so no
 * item or folder mode carries over. Early tests cover the normal life of an item; later ones plant
 * a loose, linked, foreign-owned or damaged state first and check what the store does with it.
 * Throughout, notFound means that there is no such item, while failed means that the store could
 * not use what it found.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "platform/security/EphemeralSecretStore.h"
#include "platform/security/KeychainSecretStore.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

constexpr const char* kService = "QM_CLOUD_ALERT_WEBHOOK_URL";
constexpr const char* kAccount = "pellwick";
constexpr const char* kSecret = "https://hooks.example.com/services/T000/B000/XXXX";

// lstat describes a link itself and not its target. The mask drops the file type but keeps the
// set-id and sticky bits, so a comparison with 0700 also fails if one of those is set.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The iterator throws when the folder does not exist, so call this only once something has created
// it. Subfolders are listed but not entered.
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

class KeychainSecretStoreTest : public ::testing::Test {
public:
    // Members are initialized in the order they are declared, and both the store and the expected
    // folder are built from root_, so it has to stay first.
    testing::TempDir root_;
    KeychainSecretStore store_{HostRoot(root_.path())};
    std::filesystem::path folder_ = root_.path() / "Library/Application Support/Quillmar/Keychain";
};

TEST_F(KeychainSecretStoreTest, MissingItemReadsAsAbsentNotAsFailure) {
    EXPECT_EQ(store_.read(kService, kAccount).status, SecretStore::Status::notFound);  // no folder yet
    // Same service, different account: the folder now exists and holds an item, so the second read
    // has to tell accounts apart and cannot just report a missing folder.
    ASSERT_TRUE(store_.write(kService, "someone-else", kSecret));
    auto result = store_.read(kService, kAccount);
    EXPECT_EQ(result.status, SecretStore::Status::notFound);
    EXPECT_TRUE(result.error.empty());
}

TEST_F(KeychainSecretStoreTest, ItemsLiveInARootOnlyFolderOneFileEach) {
    std::string error;
    ASSERT_TRUE(store_.write(kService, kAccount, kSecret, &error)) << error;

    EXPECT_EQ(store_.folder(), folder_);
    EXPECT_EQ(modeOf(folder_), 0700u);
    // Only the last folder is closed to others; the one above it keeps the usual 0755.
    EXPECT_EQ(modeOf(folder_.parent_path()), 0755u);
    auto files = filesIn(folder_);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(modeOf(files[0]), 0600u);
    auto result = store_.read(kService, kAccount);
    EXPECT_EQ(result.status, SecretStore::Status::ok);
    EXPECT_EQ(result.value, kSecret);
}

// The per-user store follows the same rules as the fixture's store, 0700 for the folder and 0600
// for the file, in a folder of its own.
TEST(UserKeychainSecretStore, ItemsLiveInTheUsersOwnFolderBelowTheRootReadableByThatUserAlone) {
    testing::TempDir root;
    auto store = KeychainSecretStore::userKeychain(HostRoot(root.path()));
    std::string error;
    ASSERT_TRUE(store.write(kService, kAccount, kSecret, &error)) << error;

    const auto folder = root.path() / "Users/user/Library/Keychains/Quillmar";
    EXPECT_EQ(store.folder(), folder);
    EXPECT_EQ(modeOf(folder), 0700u);
    auto files = filesIn(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(modeOf(files[0]), 0600u);
    EXPECT_EQ(store.read(kService, kAccount).value, kSecret);
    // The daemon's keychain under the same root is another folder.
    EXPECT_EQ(KeychainSecretStore(HostRoot(root.path())).read(kService, kAccount).status,
              SecretStore::Status::notFound);
}

TEST_F(KeychainSecretStoreTest, SavingAgainReplacesTheOneItem) {
    ASSERT_TRUE(store_.write(kService, kAccount, "https://first.example.com/a"));
    ASSERT_TRUE(store_.write(kService, kAccount, "https://second.example.com/b"));

    // One file also means that the second save left no temporary or backup copy of the first
    // secret behind.
    EXPECT_EQ(filesIn(folder_).size(), 1u);
    EXPECT_EQ(store_.read(kService, kAccount).value, "https://second.example.com/b");
}

TEST_F(KeychainSecretStoreTest, NoServiceOrAccountTextLeavesTheFolderOrMixesUpItems) {
    // Each pair would break a file name made by simply joining the texts. "ab" with "c" and "a"
    // with "bc" both give "abc", slashes and dots would lead to other folders, and 600 characters
    // exceed the 255 bytes that common file systems allow for a name. The NUL entry passes its
    // length, 10, because the text would otherwise end after "nul".
    const std::pair<std::string, std::string> names[] = {
        {"../../../etc", "passwd"},
        {"/", "/"},
        {"a/b", "c"},
        {"", ""},
        {"ab", "c"},
        {"a", "bc"},
        {kService, "pellwick"},
        {kService, "other"},
        {std::string(600, 'x'), std::string(600, 'y')},
        {std::string("nul\0inside", 10), "acct"},
    };
    // All pairs are written before one is read back, so two that shared a file would show up as a
    // wrong value and a lower file count.
    for (const auto& [service, account] : names) {
        std::string error;
        ASSERT_TRUE(store_.write(service, account, "secret of " + service + "|" + account, &error)) << error;
    }

    EXPECT_EQ(filesIn(folder_).size(), std::size(names));
    for (const auto& file : filesIn(folder_)) EXPECT_EQ(file.parent_path(), folder_);
    for (const auto& [service, account] : names) {
        EXPECT_EQ(store_.read(service, account).value, "secret of " + service + "|" + account);
    }
    EXPECT_FALSE(std::filesystem::exists(root_.path() / "etc"));
}

TEST_F(KeychainSecretStoreTest, RefusedSecretsLeaveNoTraceOfTheirValueInErrors) {
    std::string error;
    EXPECT_FALSE(store_.write(kService, kAccount, "", &error));
    EXPECT_EQ(error, "empty secret");

    // The bytes 0xff and 0xfe never occur in valid UTF-8, so this text cannot be stored as it is.
    // The checks below look for the readable tail and for the raw byte, since an error message
    // could repeat either.
    const std::string invalid = "https://x.example.com/\xff\xfe-hidden-token";
    EXPECT_FALSE(store_.write(kService, kAccount, invalid, &error));
    EXPECT_EQ(error.find("hidden-token"), std::string::npos) << error;
    EXPECT_EQ(error.find('\xff'), std::string::npos);
    EXPECT_EQ(store_.read(kService, kAccount).status, SecretStore::Status::notFound);
}

// A true result says that the item is gone, not that there was one to remove.
TEST_F(KeychainSecretStoreTest, RemovingIsIdempotent) {
    EXPECT_TRUE(store_.remove(kService, kAccount));  // no folder
    ASSERT_TRUE(store_.write(kService, kAccount, kSecret));
    EXPECT_TRUE(store_.remove(kService, kAccount));
    EXPECT_TRUE(store_.remove(kService, kAccount));
    EXPECT_EQ(store_.read(kService, kAccount).status, SecretStore::Status::notFound);
}

TEST_F(KeychainSecretStoreTest, FolderLeftOpenIsClosedAgainOnTheNextSave) {
    std::filesystem::create_directories(folder_);
    ::chmod(folder_.c_str(), 0755);
    ASSERT_TRUE(store_.write(kService, kAccount, kSecret));
    EXPECT_EQ(modeOf(folder_), 0700u);
}

TEST_F(KeychainSecretStoreTest, FolderReplacedByALinkIsNotUsed) {
    // The link's target is a folder with the right mode and owner, so the link itself is the only
    // ground for refusing it.
    auto elsewhere = root_.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    std::filesystem::create_directories(folder_.parent_path());
    std::filesystem::create_symlink(elsewhere, folder_);

    std::string error;
    EXPECT_FALSE(store_.write(kService, kAccount, kSecret, &error));
    EXPECT_TRUE(filesIn(elsewhere).empty());
    EXPECT_EQ(store_.read(kService, kAccount).status, SecretStore::Status::failed);
}

TEST_F(KeychainSecretStoreTest, FolderOfAnotherAccountIsNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another account";
    std::filesystem::create_directories(folder_);
    ASSERT_EQ(::chown(folder_.c_str(), 65534, 65534), 0);

    EXPECT_FALSE(store_.write(kService, kAccount, kSecret));
    EXPECT_EQ(store_.read(kService, kAccount).status, SecretStore::Status::failed);
    // Here remove reports false, although it reports true for a folder that does not exist: with a
    // folder it will not use, the store cannot say that the item is gone.
    EXPECT_FALSE(store_.remove(kService, kAccount));
}

TEST_F(KeychainSecretStoreTest, DamagedOrForeignItemFileIsAFailureNotAValue) {
    // A normal save first creates the folder with its proper mode, so the failures below come from
    // the file's content.
    ASSERT_TRUE(store_.write(kService, kAccount, kSecret));
    auto path = store_.itemPath(kService, kAccount);
    struct Case {
        const char* name;
        std::string content;
    };
    // The second case is a well-formed record in the right place that names another service, so a
    // read has to compare the names inside the file with those asked for. The last two name the
    // right item but hold no usable secret.
    const Case cases[] = {
        {"not JSON", "{garbage"},
        {"another item's content", R"({"service":"other","account":"pellwick","secret":"x"})"},
        {"empty secret", R"({"service":"QM_CLOUD_ALERT_WEBHOOK_URL","account":"pellwick","secret":""})"},
        {"secret of the wrong type", R"({"service":"QM_CLOUD_ALERT_WEBHOOK_URL","account":"pellwick","secret":7})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        root_.write(path.lexically_relative(root_.path()).string(), c.content);
        auto result = store_.read(kService, kAccount);
        EXPECT_EQ(result.status, SecretStore::Status::failed);
        EXPECT_TRUE(result.value.empty());
    }
}

TEST(EphemeralSecretStore, KeepsAccountsApartAndAcceptsEmptySecrets) {
    EphemeralSecretStore store;
    // The literal is split because a hex escape takes in every hex digit that follows; unsplit,
    // the "a" of "account" would become part of \x1f.
    EXPECT_EQ(EphemeralSecretStore::key("svc", "a"), std::string("svc\x1f"
                                                                 "account:a"));

    EXPECT_TRUE(store.write("svc", "a", "one"));
    // An empty secret is a value here and reads back as ok, whereas KeychainSecretStore refuses to
    // save one.
    EXPECT_TRUE(store.write("svc", "b", ""));
    EXPECT_EQ(store.read("svc", "a").value, "one");
    auto empty = store.read("svc", "b");
    EXPECT_EQ(empty.status, SecretStore::Status::ok);
    EXPECT_EQ(empty.value, "");
    EXPECT_TRUE(store.remove("svc", "never"));
    EXPECT_TRUE(store.remove("svc", "a"));
    EXPECT_EQ(store.read("svc", "a").status, SecretStore::Status::notFound);
}

}  // namespace
}  // namespace quillmar::platform
