// The real QuillmarRecovery program on an X server of its own (Xvfb, the xcb platform): it
// shows its window, draws it and stays up. Skipped, saying why, where Xvfb is not installed.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QImage>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"
#include "tests/support/XvfbDesk.h"
#include "tests/support/XvfbServer.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RecoveryOnXServer, ShowsItsWindowAndStaysUp) {
    ASSERT_TRUE(XvfbServer::installed()) << "Xvfb is not installed (scripts/bootstrap installs it)";
    const char* buildDir = std::getenv("QUILLMAR_BUILD_DIR");
    // An empty value counts as unset; the program's path and the screenshot folder are both built
    // from it.
    ASSERT_TRUE(buildDir && *buildDir) << "QUILLMAR_BUILD_DIR is not set";
    const fs::path build = buildDir;
    TempDir root;
    // Declared after the temporary folder, so the desk is gone before the folder that holds its
    // log is removed.
    XvfbDesk desk(root.path() / "xvfb.log");
    ASSERT_EQ(desk.failure(), "");

    for (const std::string language : {"ko_KR.UTF-8", "en_US.UTF-8"}) {
        SCOPED_TRACE(language);
        const auto log = root.path() / ("recovery-" + language + ".log");
        auto environment = desk.programEnvironment();
        environment.insert(
            {{"LANG", language}, {"HOME", root.path().string()}, {"QUILLMAR_ROOT", root.path().string()}});
        ChildProcess recovery(build / "bin/QuillmarRecovery", {}, environment, log);
        const xcb_window_t window = desk.mappedWindow("Quillmar Recovery");
        ASSERT_NE(window, 0u) << "no window was mapped: " << readFile(log);
        // A mapped window may still be blank, so the picture is waited for separately. Its size
        // must match the 560 × 460 that the window tests expect.
        const QImage picture = desk.drawnPicture(window);
        ASSERT_FALSE(picture.isNull()) << "the window was never drawn";
        EXPECT_EQ(picture.size(), QSize(560, 460));
        // Two letters of the language name the picture: "ko_KR.UTF-8" gives recovery-xvfb-ko.png.
        const auto file = build / "screenshots" / ("recovery-xvfb-" + language.substr(0, 2) + ".png");
        fs::create_directories(file.parent_path());
        EXPECT_TRUE(picture.save(QString::fromStdString(file.string()), "PNG")) << file;
        // No value after 500 ms means that the program is still running.
        EXPECT_FALSE(recovery.waitForExit(500ms).has_value()) << "the app stays up: " << readFile(log);

        recovery.signal(SIGTERM);
        // Waiting for the exit keeps the next language from finding this program's window, which
        // has the same title. How it exits is not checked, only that it does within 30 seconds.
        EXPECT_TRUE(recovery.waitForExit(30s).has_value());
    }
}

}  // namespace
}  // namespace quillmar::testing
