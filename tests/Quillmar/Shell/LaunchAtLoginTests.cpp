/*
 * Checks the entry that starts the app at login: a desktop file in the user's autostart folder,
 * kept in step with the stored "autoStart" choice. The controller is called without an instance,
 * so what carries over from one call to the next is the defaults store and the files below a
 * temporary root. A test changes either one between calls and looks at what the next call makes of
 * it. Enabling writes both, disabling stores false and removes the file, and the repair brings the
 * file back in line with the choice. The text of the entry is checked on its own at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/L10n.h"
#include "Quillmar/Shell/QuillmarLaunchAtLoginController.h"
#include "tests/support/TempDir.h"

namespace quillmar::shell {
namespace {

using Controller = QuillmarLaunchAtLoginController;
using Error = Controller::RegistrationError;

// The texts come from the app's language pack.
[[maybe_unused]] const bool kPackInUse =
    l10n::L10n::useResources(std::make_shared<l10n::BundleResources>(QUILLMAR_L10N_RESOURCES_DIR));

class LaunchAtLoginTest : public ::testing::Test {
public:
    // Another bundle folder moves only the app; root and store stay the same, so a refusal can be
    // put down to the app's place.
    Controller::Environment environment(const std::string& bundleFolder = "/Applications/Quillmar.app") {
        AppBundle bundle{"com.fernhollow.Quillmar", root_.resolve(bundleFolder)};
        return Controller::Environment{root_, defaults_, bundle, std::nullopt, console_.console()};
    }
    std::filesystem::path entry() const { return Controller::launchAgentPath(root_); }

    // The order counts: members are built as declared, and root_ reads temp_.path() in its
    // initializer.
    testing::TempDir temp_;
    platform::HostRoot root_{temp_.path()};
    platform::InMemoryDefaultsStore defaults_;
    controlcore::CapturedConsole console_;
};

TEST_F(LaunchAtLoginTest, EnablingWritesAPrivateEntryThatStartsTheAppInTheBackground) {
    // The result is empty on success and holds the error on failure, so false is the good outcome
    // here.
    ASSERT_FALSE(Controller::setEnabledResult(true, environment()));
    EXPECT_EQ(defaults_.boolean("autoStart"), true);
    EXPECT_EQ(entry(), temp_.path() / "Users/user/.config/autostart/com.fernhollow.Quillmar.login.desktop")
        << "(the home below the root is the platform's)";
    struct stat info {};
    ASSERT_EQ(::stat(entry().c_str(), &info), 0);
    // The mask drops the file type and keeps the permission and special bits, so the mode has to
    // be 0600 exactly.
    EXPECT_EQ(info.st_mode & 07777, 0600);
    ASSERT_EQ(::stat(entry().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700);
    const auto program = root_.resolve("/Applications/Quillmar.app/Contents/MacOS/Quillmar").string();
    EXPECT_EQ(temp_.read(entry().lexically_relative(temp_.path()).string()), *Controller::desktopEntry(program));
    // The newline belongs to the searched text: a further argument behind the flag would fail the
    // test.
    EXPECT_NE(Controller::desktopEntry(program)->find("Exec=" + program + " --background-status-only\n"),
              std::string::npos);
}

TEST_F(LaunchAtLoginTest, StartRepairsADeletedOrDamagedEntryAndRemovesOneTheUserTurnedOff) {
    ASSERT_FALSE(Controller::setEnabledResult(true, environment()));
    const auto expected = temp_.read(entry().lexically_relative(temp_.path()).string());

    std::filesystem::remove(entry());
    Controller::repairRegistrationIfNeeded(environment());
    EXPECT_EQ(temp_.read(entry().lexically_relative(temp_.path()).string()), expected);

    // Text and mode are both wrong here. Rewriting the text while keeping mode 0666 would pass the
    // first check and fail the one for 0600.
    temp_.write(entry().lexically_relative(temp_.path()).string(), "[Desktop Entry]\nExec=/tmp/evil\n");
    ::chmod(entry().c_str(), 0666);
    Controller::repairRegistrationIfNeeded(environment());
    EXPECT_EQ(temp_.read(entry().lexically_relative(temp_.path()).string()), expected);
    struct stat info {};
    ASSERT_EQ(::stat(entry().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600);

    ASSERT_FALSE(Controller::setEnabledResult(false, environment()));
    EXPECT_EQ(defaults_.boolean("autoStart"), false);
    EXPECT_FALSE(std::filesystem::exists(entry()));
    // The restored file is the valid entry itself, so its removal can only come from the stored
    // false, not from damage.
    temp_.write(entry().lexically_relative(temp_.path()).string(), expected);
    Controller::repairRegistrationIfNeeded(environment());
    EXPECT_FALSE(std::filesystem::exists(entry()));
}

TEST_F(LaunchAtLoginTest, AUserWhoNeverChoseKeepsWhatever) {
    // With no "autoStart" stored, there is no choice to enforce. That differs from a stored false,
    // which would remove the file.
    temp_.write(entry().lexically_relative(temp_.path()).string(), "theirs");
    Controller::repairRegistrationIfNeeded(environment());
    EXPECT_EQ(temp_.read(entry().lexically_relative(temp_.path()).string()), "theirs");
}

TEST_F(LaunchAtLoginTest, RefusalsLeaveTheChoiceAsItWas) {
    const auto failure = Controller::setEnabledResult(true, environment("/Users/Shared/Downloads/Quillmar.app"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, Error::notInstalled);
    EXPECT_NE(Controller::describe(failure->error, "en").find("/Applications/Quillmar.app"), std::string::npos);
    // Even a stored true makes the repair write no entry for an app in this folder.
    defaults_.setBoolean("autoStart", true);
    Controller::repairRegistrationIfNeeded(environment("/Users/Shared/Downloads/Quillmar.app"));
    EXPECT_FALSE(std::filesystem::exists(entry()));

    // Cleared so that the check below can tell that a refused enable stored nothing.
    defaults_.remove("autoStart");
    const auto debugEntry = Controller::otherChannelLaunchAgentPath(root_);
    temp_.write(debugEntry.lexically_relative(temp_.path()).string(), "debug");
    const auto other = Controller::setEnabledResult(true, environment());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->error, Error::otherChannelEnabled);
    EXPECT_FALSE(defaults_.contains("autoStart"));
    EXPECT_FALSE(std::filesystem::exists(entry()));
    // Turning it off is never blocked by the other copy.
    EXPECT_FALSE(Controller::setEnabledResult(false, environment()));
}

TEST(LaunchAtLoginEntry, NamesAnyProgramPathSafely) {
    struct Case {
        const char* program;
        std::optional<std::string> exec;
    };
    // An argument with special characters is quoted, and a backslash before $ or " is doubled
    // again because the value is itself an escaped string: a$b becomes a\\$b in the file. A
    // percent sign would start a field code, so it is doubled. A line break would begin a second
    // Exec line, so that path gets no entry.
    const std::vector<Case> cases{
        {"/Applications/Quillmar.app/Contents/MacOS/Quillmar",
         "Exec=/Applications/Quillmar.app/Contents/MacOS/Quillmar --background-status-only"},
        {"/opt/My Apps/Quillmar", "Exec=\"/opt/My Apps/Quillmar\" --background-status-only"},
        {"/opt/a$b\"c/Quillmar", "Exec=\"/opt/a\\\\$b\\\\\"c/Quillmar\" --background-status-only"},
        {"/opt/100%/Quillmar", "Exec=/opt/100%%/Quillmar --background-status-only"},
        {"/opt/x\nExec=/tmp/evil/Quillmar", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const auto entry = Controller::desktopEntry(c.program);
        // Stops the test on a mismatch, so c.exec holds a value wherever it is read below.
        ASSERT_EQ(entry.has_value(), c.exec.has_value());
        if (entry) {
            EXPECT_NE(entry->find(*c.exec + "\n"), std::string::npos) << *entry;
        }
    }
}

}  // namespace
}  // namespace quillmar::shell
