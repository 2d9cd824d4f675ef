// The real QuillmarRecovery program on an X server of its own (Xvfb, the xcb platform): it
// shows its window, draws it and stays up. Skipped, saying why, where Xvfb is not installed.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QImage>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "tests/Quillmar/Shell/XDesk.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool looksDrawn(const QImage& picture) {
    if (picture.isNull()) return false;
    std::set<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 5) {
        for (int x = 0; x < picture.width(); x += 5) colours.insert(picture.pixel(x, y));
    }
    return colours.size() > 20;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RecoveryOnXServer, ShowsItsWindowAndStaysUp) {
    if (!XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed (scripts/bootstrap installs it)";
    const char* buildDir = std::getenv("QUILLMAR_BUILD_DIR");
    ASSERT_TRUE(buildDir && *buildDir) << "QUILLMAR_BUILD_DIR is not set";
    const fs::path build = buildDir;
    TempDir root;
    XvfbServer server(root.path() / "xvfb.log");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start: " << readFile(root.path() / "xvfb.log");
    XDesk view(server.display());
    ASSERT_TRUE(view.ok()) << "no connection to " << server.display();

    for (const std::string language : {"ko_KR.UTF-8", "en_US.UTF-8"}) {
        SCOPED_TRACE(language);
        const auto log = root.path() / ("recovery-" + language + ".log");
        ChildProcess recovery(build / "bin/QuillmarRecovery", {},
                              {{"QT_QPA_PLATFORM", "xcb"},
                               {"DISPLAY", server.display()},
                               {"QT_SCALE_FACTOR", "1"},
                               {"LANG", language},
                               {"HOME", root.path().string()},
                               {"QUILLMAR_ROOT", root.path().string()}},
                              log);
        xcb_window_t window = 0;
        ASSERT_TRUE(eventually([&] { return (window = view.mappedWindow("Quillmar Recovery")) != 0; }, 60s))
            << "no window was mapped: " << readFile(log);
        QImage picture;
        ASSERT_TRUE(eventually([&] { return looksDrawn(picture = view.picture(window)); }, 30s));
        EXPECT_EQ(picture.size(), QSize(560, 460));
        const auto file = build / "screenshots" / ("recovery-xvfb-" + language.substr(0, 2) + ".png");
        fs::create_directories(file.parent_path());
        EXPECT_TRUE(picture.save(QString::fromStdString(file.string()), "PNG")) << file;
        EXPECT_FALSE(recovery.waitForExit(500ms).has_value()) << "the app stays up: " << readFile(log);

        recovery.signal(SIGTERM);
        EXPECT_TRUE(recovery.waitForExit(30s).has_value());
    }
}

}  // namespace
}  // namespace quillmar::testing
