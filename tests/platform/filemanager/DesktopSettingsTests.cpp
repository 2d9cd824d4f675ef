#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/filemanager/DesktopSettings.h"
#include "tests/support/ChangingChild.h"
#include "tests/support/GSettingsSession.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

constexpr const char* kSchema = "org.quillmar.test.filemanager";

// The project's own schema beside the ones Debian ships for the desktop's programs.
testing::GSettingsSession& session() {
    auto schemas = testing::distributionSchemaFiles();
    schemas.push_back(QUILLMAR_TEST_SCHEMA);
    return testing::GSettingsSession::shared(schemas, QUILLMAR_GLIB_COMPILE_SCHEMAS);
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
         {{"extensions", platform::FileManagerNote::alwaysShown}}},
    };
    {
        JournalledDesktopSettings settings(journal);
        FileManagerPreferences preferences(settings, managers);
        EXPECT_EQ(preferences.unavailableReason("hidden-files"), std::nullopt);
        EXPECT_EQ(preferences.unavailableReason("extensions"), "Test manager always shows file name extensions.");
        const auto missingKey = preferences.problem("path-bar");
        ASSERT_TRUE(missingKey);
        EXPECT_EQ(missingKey->setting, DesktopSettingProblem::keyMissing);
        EXPECT_NE(missingKey->text().find("has no setting"), std::string::npos) << missingKey->text();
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

// Schemas as the distribution ships them, named as this code names them: each shape GLib would
// end the process for (a relocatable schema without a path, a path the schema does not have) or
// that is not an on/off setting is a problem to report; reading and writing it change nothing.
TEST(JournalledDesktopSettings, ASettingIsUsedOnlyWhereTheInstalledSchemaHasItAsNamed) {
    ASSERT_EQ(session().failure(), "");
    if (const auto missing = testing::missingDistributionSchemas(); !missing.empty()) GTEST_SKIP() << missing;
    using P = DesktopSettingProblem;
    struct Case {
        const char* schema;
        const char* key;
        std::optional<P> problem;
    };
    const Case cases[] = {
        // Web's settings have no place of their own; its default profile keeps them here.
        {"org.gnome.Epiphany.web", "enable-user-css", P::noPlace},
        {"org.gnome.Epiphany.web:/org/gnome/epiphany/web/", "enable-user-css", std::nullopt},
        {"org.gnome.Epiphany.web:org/gnome/epiphany/web", "enable-user-css", P::noPlace},
        {"org.gnome.Epiphany.web:/org//web/", "enable-user-css", P::noPlace},
        {"org.gnome.Epiphany.web:/org/gnome/epiphany/web/", "min-font-size", P::notBoolean},
        {"org.gnome.Epiphany.web:/org/gnome/epiphany/web/", "enable-user-style", P::keyMissing},
        {"org.nemo.window-state", "start-with-status-bar", std::nullopt},
        {"org.nemo.window-state:/org/nemo/window-state/", "start-with-status-bar", std::nullopt},
        {"org.nemo.window-state:/org/elsewhere/", "start-with-status-bar", P::noPlace},
        {"org.gnome.nautilus.window-state", "start-with-status-bar", P::keyMissing},
        {"org.gnome.nautilus.window-state", "initial-size", P::notBoolean},
        {"org.example.absent", "show-hidden", P::schemaMissing},
    };
    const auto journal = session().file("shapes.journal");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.schema) + " " + c.key);
        JournalledDesktopSettings settings(journal);
        EXPECT_EQ(settings.problem(c.schema, c.key), c.problem);
        if (c.problem) {
            EXPECT_EQ(settings.read(c.schema, c.key), std::nullopt);
            EXPECT_FALSE(settings.write(c.schema, c.key, true));
            continue;
        }
        ASSERT_TRUE(settings.write(c.schema, c.key, true));
        EXPECT_EQ(settings.read(c.schema, c.key), true);
    }
    EXPECT_NE(session().keyfile().find("[org/gnome/epiphany/web]"), std::string::npos) << session().keyfile();
    EXPECT_EQ(session().keyfile().find("enable-user-css=true"), std::string::npos) << "put back";
    EXPECT_FALSE(std::filesystem::exists(journal));
}

// Each file manager's preferences on its own installed schema: Nemo and Caja keep all three,
// Files 43 only hidden files (through the GTK 4 file chooser's switch, which it shares) and says
// why for the path bar and the status bar.
TEST(FileManagerPreferences, EachFileManagerReachesTheKeysItsInstalledSchemaHas) {
    ASSERT_EQ(session().failure(), "");
    if (const auto missing = testing::missingDistributionSchemas(); !missing.empty()) GTEST_SKIP() << missing;
    using Kind = FileManagerPreferenceProblem::Kind;
    struct Case {
        const char* manager;
        const char* preference;
        std::optional<Kind> problem;
        const char* written;  // in the keyfile once switched on
    };
    const Case cases[] = {
        {"Files", "hidden-files", std::nullopt, "[org/gtk/gtk4/settings/file-chooser]\nshow-hidden=true"},
        {"Files", "path-bar", Kind::notKept, ""},
        {"Files", "status-bar", Kind::notKept, ""},
        {"Nemo", "hidden-files", std::nullopt, "[org/nemo/preferences]\nshow-hidden-files=true"},
        {"Nemo", "path-bar", std::nullopt, "start-with-location-bar=false"},
        {"Nemo", "status-bar", std::nullopt, "start-with-status-bar=false"},
        {"Caja", "hidden-files", std::nullopt, "[org/mate/caja/preferences]\nshow-hidden-files=true"},
        {"Caja", "path-bar", std::nullopt, "start-with-location-bar=false"},
        {"Caja", "status-bar", std::nullopt, "start-with-status-bar=false"},
    };
    const auto journal = session().file("managers.journal");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.manager) + " " + c.preference);
        const auto& all = commonFileManagers();
        const auto manager = std::find_if(all.begin(), all.end(), [&](const auto& m) { return m.name == c.manager; });
        ASSERT_NE(manager, all.end());
        {
            JournalledDesktopSettings settings(journal);
            FileManagerPreferences preferences(settings, {*manager});
            const auto problem = preferences.problem(c.preference);
            ASSERT_EQ(problem ? std::optional<Kind>(problem->kind) : std::nullopt, c.problem);
            if (problem) {
                EXPECT_EQ(problem->manager, c.manager);
                EXPECT_FALSE(problem->text().empty());
                EXPECT_FALSE(preferences.write(c.preference, true)) << "never a pretended success";
                continue;
            }
            // The path and status bars start on; hidden files off: each is switched away from it.
            const bool value = std::string(c.preference) == "hidden-files";
            ASSERT_TRUE(preferences.write(c.preference, value));
            EXPECT_EQ(preferences.read(c.preference), value);
            EXPECT_NE(session().keyfile().find(c.written), std::string::npos) << session().keyfile();
        }
        EXPECT_FALSE(std::filesystem::exists(journal)) << "put back when it goes";
    }
}

// Debian installs Files' settings (and the GTK 4 file chooser's, which Files shares) with every
// desktop: on a Cinnamon session the switches reach Nemo's keys and leave the file chooser's
// alone; the problems and the choice name Nemo, and a session whose file manager keeps its
// settings elsewhere is told so rather than driving another file manager's.
TEST(FileManagerPreferences, TheSessionsFileManagerIsTheOneChangedNotTheFirstInstalled) {
    ASSERT_EQ(session().failure(), "");
    if (const auto missing = testing::missingDistributionSchemas(); !missing.empty()) GTEST_SKIP() << missing;
    const auto journal = session().file("session-manager.journal");
    {
        JournalledDesktopSettings settings(journal);
        FileManagerPreferences nemo(settings, commonFileManagers(),
                                    [] { return FileManagerSession{.folderHandler = "nemo.desktop"}; });
        const auto chosen = nemo.chosen();
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->manager.name, "Nemo");
        EXPECT_EQ(chosen->by, FileManagerChosenBy::folderHandler);
        for (const char* preference : {"hidden-files", "path-bar", "status-bar"})
            EXPECT_FALSE(nemo.problem(preference)) << preference << ": " << nemo.problem(preference)->text();
        ASSERT_TRUE(nemo.write("hidden-files", true));
        EXPECT_NE(session().keyfile().find("[org/nemo/preferences]\nshow-hidden-files=true"), std::string::npos)
            << session().keyfile();
        EXPECT_EQ(session().keyfile().find("show-hidden=true"), std::string::npos)
            << "the file chooser's is left alone";

        FileManagerPreferences thunar(settings, commonFileManagers(),
                                      [] { return FileManagerSession{.desktops = {"XFCE"}}; });
        const auto problem = thunar.problem("hidden-files");
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->kind, FileManagerPreferenceProblem::Kind::elsewhere);
        EXPECT_EQ(problem->manager, "Thunar");
        EXPECT_FALSE(thunar.write("hidden-files", true)) << "never another file manager's";
        EXPECT_EQ(session().keyfile().find("show-hidden=true"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(journal)) << "put back when it goes";
}

}  // namespace
}  // namespace quillmar::platform
