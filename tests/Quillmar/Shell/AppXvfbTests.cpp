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
#include <set>

#include "tests/Quillmar/Shell/SimulatedMacFixture.h"
#include "tests/Quillmar/Shell/XDesk.h"
#include "tests/support/XvfbServer.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Enough colours that the window's content, not an empty frame, has been drawn.
bool looksDrawn(const QImage& picture) {
    if (picture.isNull()) return false;
    std::set<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 7) {
        for (int x = 0; x < picture.width(); x += 7) colours.insert(picture.pixel(x, y));
    }
    return colours.size() > 20;
}

class AppOnXServer : public SimulatedMacFixture {};

TEST_F(AppOnXServer, ShowsItsWindowAndKeepsTheDaemonsLease) {
    if (!XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed (scripts/bootstrap installs it)";
    XvfbServer server(logFile("xvfb"));
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start: " << log("xvfb");
    XDesk view(server.display());
    ASSERT_TRUE(view.ok()) << "no connection to " << server.display();
    startNode();

    const fs::path screenshots = build() / "screenshots";
    fs::create_directories(screenshots);
    bool first = true;
    for (const std::string theme : {"light", "dark"}) {
        for (const std::string language : {"en", "ko"}) {
            SCOPED_TRACE(theme + " " + language);
            writeAppDefaults("com.fernhollow.Quillmar", {{"selectedLanguage", language}, {"appTheme", theme}});
            const std::string name = "app-" + theme + "-" + language;
            auto app = startApp(productionApp(), name, {},
                                {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", server.display()}, {"QT_SCALE_FACTOR", "1"}});
            xcb_window_t window = 0;
            ASSERT_TRUE(eventually([&] { return (window = view.mappedWindow("Quillmar")) != 0; }, 60s))
                << "no Quillmar window was mapped";
            if (first) {
                EXPECT_TRUE(eventually([&] { return appLeaseActive(); })) << "the daemon never saw a heartbeat";
                EXPECT_TRUE(
                    eventually([&] { return log(name).find(R"("cmd":"app_heartbeat")") != std::string::npos; }));
                first = false;
            }
            QImage picture;
            ASSERT_TRUE(eventually([&] { return looksDrawn(picture = view.picture(window)); }, 30s));
            EXPECT_EQ(picture.size(), QSize(1100, 720));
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
