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

#include "Quillmar/Shell/WindowPlacement.h"
#include "tests/Quillmar/Shell/SimulatedMacFixture.h"
#include "tests/support/XvfbDesk.h"
#include "tests/support/XvfbServer.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AppOnXServer : public SimulatedMacFixture {};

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
            auto app = startApp(productionApp(), name, {}, desk.programEnvironment());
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

}  // namespace
}  // namespace quillmar::testing
