#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/filemanager/DesktopSettings.h"
#include "tests/support/ChangingChild.h"
#include "tests/support/GSettingsSession.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

constexpr const char* kSchema = "org.quillmar.test.filemanager";

testing::GSettingsSession& session() {
    return testing::GSettingsSession::shared({QUILLMAR_TEST_SCHEMA}, QUILLMAR_GLIB_COMPILE_SCHEMAS);
}

// First in this program: the child must be the first user of GSettings here, so that no GLib
// thread of the parent's is copied into it half-way.
TEST(JournalledDesktopSettings, TheNextStartPutsBackWhatAKilledProgramChanged) {
    ASSERT_EQ(session().failure(), "");
    const auto journal = session().file("killed.journal");
    quillmar::testing::ChangingChild child([&](const auto& holding) {
        JournalledDesktopSettings settings(journal);
        holding(settings.write(kSchema, "show-hidden-files", true) &&
                settings.write(kSchema, "start-with-status-bar", false));
    });
    ASSERT_EQ(child.answer(), true) << child.failure();
    child.kill();
    EXPECT_NE(session().keyfile().find("show-hidden-files=true"), std::string::npos) << session().keyfile();
    EXPECT_NE(session().keyfile().find("start-with-status-bar=false"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(journal));

    JournalledDesktopSettings next(journal);
    EXPECT_EQ(session().keyfile().find("show-hidden-files=true"), std::string::npos) << session().keyfile();
    EXPECT_EQ(session().keyfile().find("start-with-status-bar=false"), std::string::npos);
    EXPECT_EQ(next.read(kSchema, "show-hidden-files"), false);
    EXPECT_EQ(next.read(kSchema, "start-with-status-bar"), true);
    EXPECT_FALSE(std::filesystem::exists(journal));
}

TEST(FileManagerPreferences, TheInstalledFileManagersKeysAreWrittenAndPutBackTheRestSayWhy) {
    ASSERT_EQ(session().failure(), "");
    const auto journal = session().file("preferences.journal");
    const std::vector<DesktopFileManager> managers{
        {"Absent manager", "org.quillmar.test.absent", {"absent"}, {}, {}},
        {"Test manager",
         kSchema,
         {"quillmar-test-files"},
         {{"hidden-files", {kSchema, "show-hidden-files"}},
          {"status-bar", {kSchema, "start-with-status-bar"}},
          {"path-bar", {kSchema, "start-with-location-bar"}}},
         {{"extensions", "Test manager always shows file name extensions."}}},
    };
    {
        JournalledDesktopSettings settings(journal);
        FileManagerPreferences preferences(settings, managers);
        EXPECT_EQ(preferences.unavailableReason("hidden-files"), std::nullopt);
        EXPECT_EQ(preferences.unavailableReason("extensions"), "Test manager always shows file name extensions.");
        const auto missingKey = preferences.unavailableReason("path-bar");
        ASSERT_TRUE(missingKey);
        EXPECT_NE(missingKey->find("not installed"), std::string::npos) << *missingKey;
        EXPECT_FALSE(preferences.write("path-bar", true)) << "never a pretended success";
        EXPECT_FALSE(preferences.write("extensions", true));

        ASSERT_TRUE(preferences.write("hidden-files", true));
        EXPECT_EQ(preferences.read("hidden-files"), true);
        EXPECT_NE(session().keyfile().find("show-hidden-files=true"), std::string::npos) << "another client sees it";
        ASSERT_TRUE(preferences.write("status-bar", false));
        ASSERT_TRUE(preferences.write("status-bar", true));
        EXPECT_FALSE(settings.write(kSchema, "zoom-level", true)) << "not a boolean key";
    }
    EXPECT_EQ(session().keyfile().find("show-hidden-files=true"), std::string::npos) << session().keyfile();
    EXPECT_FALSE(std::filesystem::exists(journal));

    JournalledDesktopSettings settings(journal);
    FileManagerPreferences none(settings, {managers[0]});
    const auto reason = none.unavailableReason("hidden-files");
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find("No file manager"), std::string::npos);
    EXPECT_EQ(none.read("hidden-files"), std::nullopt);
}

TEST(JournalledDesktopSettings, AJournalThatCannotBeStoredLeavesTheSettingAlone) {
    ASSERT_EQ(session().failure(), "");
    testing::TempDir folder;
    folder.write("state", "a file where the journal's folder should be");
    JournalledDesktopSettings settings(folder.path() / "state/journal");
    EXPECT_FALSE(settings.write(kSchema, "show-hidden-files", true));
    EXPECT_EQ(settings.read(kSchema, "show-hidden-files"), false);
}

}  // namespace
}  // namespace quillmar::platform
