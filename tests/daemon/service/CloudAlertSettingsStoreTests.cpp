#include "daemon/service/CloudAlertSettingsStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "daemon/service/IPCReplies.h"
#include "daemon/service/KeychainSecretStore.h"
#include "platform/security/KeychainSecretStore.h"
#include "tests/support/InMemorySecretStore.h"
#include "tests/support/TempDir.h"

namespace quillmar::service {
namespace {

using platform::ManualClock;
using testing::InMemorySecretStore;
using testing::TempDir;

constexpr const char* kService = "QM_CLOUD_ALERT_WEBHOOK_URL";
constexpr const char* kAccount = "pellwick";
const std::string kWebhook = "https://hooks.example.com/hooks/quillmar/7c3e0a9d5b1f8e24";

class CloudAlertSettingsStoreTest : public ::testing::Test {
protected:
    std::string fileText() { return dir.read("cloud_alert_settings.json"); }
    void writeFile(const nlohmann::json& object) { dir.write("cloud_alert_settings.json", object.dump(2)); }

    nlohmann::json legacyFile(const std::string& url) {
        return {{"schemaVersion", "cloud_alert_settings.v2"},
                {"enabled", true},
                {"userId", "owner"},
                {"webhookURL", url},
                {"intervalSeconds", 600},
                {"updatedAt", "2025-01-01T00:00:00Z"}};
    }

    TempDir dir;
    ManualClock clock;
    InMemorySecretStore backend;
    KeychainSecretStore keychain{backend};
    CloudAlertSettingsStore store{dir / "cloud_alert_settings.json", keychain, kAccount, clock};
};

TEST_F(CloudAlertSettingsStoreTest, KeepsTheUrlInTheSecretStoreOnly) {
    CloudAlertSettingsError error;
    auto saved = store.save(true, " owner@example.com ", kWebhook + "\n", 300, &error);
    ASSERT_TRUE(saved) << error.description();
    EXPECT_EQ(saved->userId, "owner@example.com");
    EXPECT_EQ(backend.value(kService, kAccount), kWebhook);

    const std::string file = fileText();
    EXPECT_EQ(file.find("7c3e0a9d5b1f8e24"), std::string::npos);
    EXPECT_EQ(file.find("hooks.example.com"), std::string::npos);
    auto stored = nlohmann::json::parse(file);
    EXPECT_EQ(stored["schemaVersion"], "cloud_alert_settings.v2");
    EXPECT_EQ(stored["webhookKeychainService"], kService);
    EXPECT_FALSE(stored.contains("webhookURL"));
    struct stat info {};
    ASSERT_EQ(::stat(store.fileURL().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto reply = store.response(false);
    EXPECT_EQ(reply.size(), 12u);
    EXPECT_FALSE(reply.contains("webhook_url"));
    EXPECT_EQ(reply.dump().find("7c3e0a9d5b1f8e24"), std::string::npos);
    EXPECT_EQ(reply["webhook_url_redacted"], "https://hooks.example.com/.../1f8e24");
    EXPECT_EQ(reply["webhook_configured"], true);
    EXPECT_EQ(reply["enabled"], true);
    EXPECT_EQ(reply["interval_seconds"], 300);
    EXPECT_EQ(reply["minimum_interval_seconds"], 60);
    EXPECT_EQ(reply["maximum_interval_seconds"], 86400);
    EXPECT_EQ(reply["webhook_delivery"], "not_implemented");
    EXPECT_EQ(reply["cloud_transport"], "not_implemented");
    EXPECT_EQ(reply["updated_at"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(store.response(true)["webhook_url"], kWebhook);
}

TEST_F(CloudAlertSettingsStoreTest, ValidatesBeforeTouchingAnything) {
    using Kind = CloudAlertSettingsError::Kind;
    const std::string longURL = "https://example.com/" + std::string(2029, 'a');  // 2049 characters
    struct Case {
        const char* name;
        bool enabled;
        std::string userId, url;
        std::int64_t interval;
        std::optional<Kind> failure;
    };
    const Case cases[] = {
        {"interval checked first", true, "bad user", "http://x", 59, Kind::invalidInterval},
        {"interval above maximum", true, "owner", kWebhook, 86401, Kind::invalidInterval},
        {"plain http", true, "owner", "http://example.com/hook", 300, Kind::invalidWebhookURL},
        {"https without host", true, "owner", "https:///hook", 300, Kind::invalidWebhookURL},
        {"not a URL", true, "owner", "hooks.example.com/hook", 300, Kind::invalidWebhookURL},
        {"URL too long", true, "owner", longURL, 300, Kind::invalidWebhookURL},
        {"enabled without URL", true, "owner", "", 300, Kind::invalidWebhookURL},
        {"enabled without user", true, "", kWebhook, 300, Kind::invalidUserId},
        {"user id with space", false, "the owner", "", 300, Kind::invalidUserId},
        {"user id with slash", false, "a/b", "", 300, Kind::invalidUserId},
        {"user id of 129", false, std::string(129, 'u'), "", 300, Kind::invalidUserId},
        {"disabled with a bad URL", false, "owner", "ftp://example.com", 300, Kind::invalidWebhookURL},
    };
    for (const auto& c : cases) {
        CloudAlertSettingsError error;
        EXPECT_FALSE(store.save(c.enabled, c.userId, c.url, c.interval, &error)) << c.name;
        EXPECT_EQ(error.kind, *c.failure) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(store.fileURL()));
    EXPECT_EQ(backend.writes() + backend.removes(), 0);

    EXPECT_TRUE(store.save(true, std::string(128, 'u'), kWebhook, 60));
    EXPECT_TRUE(
        store.save(true, "a.b_c@d:e+f-g", std::string(2048 - 20, 'a').insert(0, "https://example.com/"), 86400));
    // Disabled, no user, no URL: valid, and it removes the stored URL.
    ASSERT_TRUE(store.save(false, "", "", 300));
    EXPECT_FALSE(backend.value(kService, kAccount));
    EXPECT_EQ(store.response(false)["webhook_configured"], false);
}

TEST_F(CloudAlertSettingsStoreTest, MissingOrBrokenFileReadsAsDisabled) {
    auto reply = store.response(false);
    EXPECT_EQ(reply["enabled"], false);
    EXPECT_EQ(reply["user_id"], "");
    EXPECT_EQ(reply["interval_seconds"], 300);
    EXPECT_EQ(reply["webhook_configured"], false);
    EXPECT_EQ(reply["webhook_url_redacted"], "");
    EXPECT_FALSE(std::filesystem::exists(store.fileURL()));

    dir.write("cloud_alert_settings.json", "{\"enabled\": true");
    EXPECT_EQ(store.response(false)["enabled"], false);
    EXPECT_EQ(fileText(), "{\"enabled\": true");
}

TEST_F(CloudAlertSettingsStoreTest, SanitisesWhatItReads) {
    auto record = legacyFile("");
    record.erase("webhookURL");
    record["intervalSeconds"] = 10;
    writeFile(record);
    const std::string before = fileText();
    EXPECT_EQ(store.response(false)["interval_seconds"], 60);
    EXPECT_EQ(fileText(), before);  // a clamped interval alone is no reason to rewrite

    record["schemaVersion"] = "cloud_alert_settings.v1";
    writeFile(record);
    auto reply = store.response(false);
    EXPECT_EQ(reply["schema_version"], "cloud_alert_settings.v2");
    EXPECT_EQ(nlohmann::json::parse(fileText())["schemaVersion"], "cloud_alert_settings.v2");
}

TEST_F(CloudAlertSettingsStoreTest, MovesAPlainTextUrlIntoTheSecretStore) {
    writeFile(legacyFile("  " + kWebhook + " "));
    auto reply = store.response(false);
    EXPECT_EQ(reply["webhook_configured"], true);
    EXPECT_EQ(backend.value(kService, kAccount), kWebhook);
    EXPECT_EQ(fileText().find("7c3e0a9d5b1f8e24"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(fileText())["intervalSeconds"], 600);

    // An invalid plain-text URL is dropped from the record without being stored.
    writeFile(legacyFile("http://insecure.example.com/hook"));
    backend.remove(kService, kAccount);
    EXPECT_EQ(store.response(false)["webhook_configured"], false);
    EXPECT_FALSE(backend.value(kService, kAccount));
}

TEST_F(CloudAlertSettingsStoreTest, KeepsAPlainTextUrlThatCouldNotBeMoved) {
    writeFile(legacyFile(kWebhook));
    const std::string before = fileText();
    backend.setFailWrites(true);
    EXPECT_EQ(store.response(false)["webhook_configured"], false);
    EXPECT_EQ(fileText(), before);

    backend.setFailWrites(false);
    EXPECT_EQ(store.response(false)["webhook_configured"], true);
    EXPECT_EQ(fileText().find("7c3e0a9d5b1f8e24"), std::string::npos);
}

TEST_F(CloudAlertSettingsStoreTest, ClearResetsTheFileAndRemovesTheUrl) {
    ASSERT_TRUE(store.save(true, "owner", kWebhook, 900));
    ASSERT_TRUE(store.clear());
    EXPECT_FALSE(backend.value(kService, kAccount));
    auto reply = store.response(false);
    EXPECT_EQ(reply["enabled"], false);
    EXPECT_EQ(reply["interval_seconds"], 300);
    EXPECT_EQ(reply["webhook_configured"], false);
}

TEST_F(CloudAlertSettingsStoreTest, PassesSecretStoreFailuresOnAndLeavesTheFileAlone) {
    ASSERT_TRUE(store.save(true, "owner", kWebhook, 900));
    const std::string before = fileText();
    CloudAlertSettingsError error;

    backend.setFailWrites(true);
    EXPECT_FALSE(store.save(true, "owner", kWebhook + "x", 300, &error));
    EXPECT_EQ(error.kind, CloudAlertSettingsError::Kind::secretStoreFailed);
    EXPECT_EQ(error.secretStoreError.kind, KeychainSecretStoreError::Kind::saveFailed);
    EXPECT_EQ(error.description().find("7c3e0a9d5b1f8e24"), std::string::npos);

    backend.setFailRemoves(true);
    EXPECT_FALSE(store.clear(&error));
    EXPECT_EQ(error.secretStoreError.kind, KeychainSecretStoreError::Kind::deleteFailed);
    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(backend.value(kService, kAccount), kWebhook);
}

TEST_F(CloudAlertSettingsStoreTest, ReportsAFileThatCannotBeWritten) {
    dir.write("blocker", "a file where the folder should be");
    CloudAlertSettingsStore blocked(dir / "blocker" / "settings.json", keychain, kAccount, clock);
    CloudAlertSettingsError error;
    EXPECT_FALSE(blocked.save(false, "owner", "", 300, &error));
    EXPECT_EQ(error.kind, CloudAlertSettingsError::Kind::persistenceFailed);
    EXPECT_FALSE(error.detail.empty());
}

// The webhook is kept in the daemon's keychain folder; when that cannot be written the setting
// was not saved, and the socket says so with its persistence code (without the secret).
TEST_F(CloudAlertSettingsStoreTest, AWebhookThatCannotBeStoredIsAnsweredAsNotSaved) {
    dir.write("host/Library", "a file where the folder should be");
    platform::KeychainSecretStore files{platform::HostRoot(dir / "host")};
    KeychainSecretStore systemKeychain{files};
    CloudAlertSettingsStore unsaved(dir / "cloud_alert_settings.json", systemKeychain, kAccount, clock);
    CloudAlertSettingsError error;
    ASSERT_FALSE(unsaved.save(true, "owner", kWebhook, 300, &error));

    const std::string reply = cloudAlertSettingsErrorResponse(error);
    const auto parsed = nlohmann::json::parse(reply);
    EXPECT_EQ(parsed["code"], "ERR_CLOUD_ALERT_SETTINGS_PERSISTENCE");
    EXPECT_EQ(parsed["message"], "cloud alert settings persistence failed");
    EXPECT_TRUE(parsed["detail"].is_string());
    EXPECT_EQ(reply.find("7c3e0a9d5b1f8e24"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "cloud_alert_settings.json"));
}

TEST(CloudAlertSettingsStoreUrls, RedactionShowsOnlyHostAndPathTail) {
    struct Case {
        std::string url, redacted;
    };
    const Case cases[] = {
        {"https://hooks.example.com/services/T000/B000/XXXXsecretXXXX", "https://hooks.example.com/.../etXXXX"},
        {"https://user:pass@example.com:8443/a/bc?token=secret#frag", "https://example.com/...//a/bc"},
        {"https://example.com", "https://example.com/.../"},
        {"HTTPS://Example.com/hook", "https://Example.com/...//hook"},
        {"https:///hook", ""},
        {"not a url", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CloudAlertSettingsStore::redactedWebhookURL(c.url), c.redacted) << c.url;
    EXPECT_TRUE(CloudAlertSettingsStore::isValidWebhookURL("HTTPS://example.com/x"));
    EXPECT_FALSE(CloudAlertSettingsStore::isValidWebhookURL("https://exa mple.com/x"));
}

}  // namespace
}  // namespace quillmar::service
