// The real Quillmar program on a real X server (Xvfb, the xcb platform) against the real daemon
// on the simulated Mac: its window is mapped, the daemon sees its heartbeats, and pictures of
// the window in both languages, light and dark, go to build/screenshots. Skipped, saying why,
// where Xvfb is not installed.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QImage>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Quillmar/Shell/WindowPlacement.h"
#include "tests/Quillmar/Shell/SimulatedMacFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/XvfbDesk.h"
#include "tests/support/XvfbServer.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AppOnXServer : public SimulatedMacFixture {};

// A dialog of the app, whose title the desktop shows with the app's name after it.
bool dialogMapped(XDesk& desk, const std::string& title) {
    return eventually([&] { return desk.mappedWindow(title + " \u2014 Quillmar") != 0; }, 60s);
}

TEST_F(AppOnXServer, ShowsItsWindowAndKeepsTheDaemonsLease) {
    ASSERT_TRUE(XvfbServer::installed()) << "Xvfb is not installed (scripts/bootstrap installs it)";
    XvfbDesk desk(logFile("xvfb"));
    ASSERT_EQ(desk.failure(), "");
    startNode();

    const fs::path screenshots = build() / "screenshots";
    fs::create_directories(screenshots);
    bool first = true;
    for (const std::string theme : {"light", "dark"}) {
        for (const std::string language : {"en", "ko"}) {
            SCOPED_TRACE(theme + " " + language);
            writeAppDefaults("com.fernhollow.Quillmar", {{"selectedLanguage", language}, {"appTheme", theme}});
            const std::string name = "app-" + theme + "-" + language;
            auto environment = desk.programEnvironment();
            environment["QUILLMAR_VERBOSE_IPC"] = "1";  // the heartbeat shows in the debug log
            auto app = startApp(productionApp(), name, {}, environment);
            const xcb_window_t window = desk.mappedWindow("Quillmar");
            ASSERT_NE(window, 0u) << "no Quillmar window was mapped";
            if (first) {
                EXPECT_TRUE(eventually([&] { return appLeaseActive(); })) << "the daemon never saw a heartbeat";
                EXPECT_TRUE(
                    eventually([&] { return log(name).find(R"("cmd":"app_heartbeat")") != std::string::npos; }));
                first = false;
            }
            const QImage picture = desk.drawnPicture(window);
            ASSERT_FALSE(picture.isNull()) << "the window was never drawn";
            EXPECT_EQ(picture.size(),
                      QSize(shell::WindowPlacement::kDefaultWidth, shell::WindowPlacement::kDefaultHeight));
            const auto file = screenshots / ("app-window-" + theme + "-" + language + ".png");
            EXPECT_TRUE(picture.save(QString::fromStdString(file.string()), "PNG")) << file;
            EXPECT_TRUE(app->running()) << "the app stays up";

            app->signal(SIGTERM);
            EXPECT_EQ(app->waitForExit(60s), 0);
            EXPECT_NE(log(name).find("Quillmar runtime reset to vanilla (app-terminate): ok=true"), std::string::npos);
        }
    }
}

// The file manager's rename entry as the user's file manager runs it: the entry the running app
// wrote (its switch left on) started with the selection in its variable starts the program
// again; the running copy is handed the item and opens its rename sheet, the name typed there
// renames the file, and a link handed over instead is refused with the reason.
TEST_F(AppOnXServer, TheFileManagersRenameEntryOpensTheRunningAppsRenameSheet) {
    ASSERT_TRUE(XvfbServer::installed()) << "Xvfb is not installed (scripts/bootstrap installs it)";
    XvfbDesk xvfb(logFile("xvfb"));
    ASSERT_EQ(xvfb.inputFailure(), "");
    XDesk& desk = xvfb.view();
    startNode();
    writeAppDefaults("com.fernhollow.Quillmar",
                     {{"selectedLanguage", "en"}, {"utilityFinder.renameAction.enabled.v1", true}});
    // The home of the private root's user.
    const fs::path home = root() / "Users/user";
    const fs::path entry = home / ".local/share/nautilus/scripts/Rename with Quillmar";
    fs::create_directories(home / "Documents");
    const fs::path item = home / "Documents/report draft.txt";
    std::ofstream(item) << "report";
    fs::create_symlink(item, home / "Documents/link.txt");

    auto app = startApp(productionApp(), "app", {}, xvfb.programEnvironment());
    ASSERT_NE(xvfb.mappedWindow("Quillmar"), 0u) << "no Quillmar window was mapped";
    ASSERT_TRUE(eventually([&] { return fs::exists(entry); }, 60s)) << "the switch left on wrote no entry";

    auto environment = xvfb.programEnvironment();
    environment["NAUTILUS_SCRIPT_SELECTED_FILE_PATHS"] = item.string() + "\n";
    auto action = startApp(entry, "action", {}, environment);
    EXPECT_EQ(action->waitForExit(60s), 1) << log("action");
    EXPECT_EQ(log("action").find("admission denied"), std::string::npos) << "a hand-over is no refused start";
    ASSERT_TRUE(dialogMapped(desk, "Rename Item")) << "the running app opened no rename sheet";
    // Keys reach the sheet once it is drawn and has the keyboard, which a window manager gives the
    // window that opens: typed before that, they go to whichever window had it.
    const xcb_window_t sheet = desk.mappedWindow("Rename Item \u2014 Quillmar");
    ASSERT_FALSE(xvfb.drawnPicture(sheet).isNull()) << "the rename sheet was never drawn";
    desk.focus(sheet);
    for (const char letter : std::string("final")) ASSERT_TRUE(desk.press(static_cast<std::uint32_t>(letter)));
    ASSERT_TRUE(desk.press(0xff0d));  // Return
    EXPECT_TRUE(eventually([&] { return fs::exists(home / "Documents/final"); }, 60s)) << log("app");
    EXPECT_FALSE(fs::exists(item));

    environment["NAUTILUS_SCRIPT_SELECTED_FILE_PATHS"] = (home / "Documents/link.txt").string() + "\n";
    auto refused = startApp(entry, "refused", {}, environment);
    EXPECT_EQ(refused->waitForExit(60s), 1) << log("refused");
    EXPECT_TRUE(dialogMapped(desk, "The item could not be renamed"));
    EXPECT_TRUE(fs::is_symlink(home / "Documents/link.txt"));
    EXPECT_TRUE(app->running()) << "the app stays up";

    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(60s), 0);
}

}  // namespace
}  // namespace quillmar::testing
