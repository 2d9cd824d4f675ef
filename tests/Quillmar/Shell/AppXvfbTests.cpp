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
#include "tests/support/XvfbServer.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the test sees of the X server: the top-level windows and their pixels.
class XView {
public:
    explicit XView(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {}
    ~XView() {
        if (connection_) xcb_disconnect(connection_);
    }
    bool ok() const { return connection_ && !xcb_connection_has_error(connection_); }

    // The viewable top-level window titled `title`; 0 when there is none.
    xcb_window_t mappedWindow(const std::string& title) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        xcb_window_t found = 0;
        auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen->root), nullptr);
        if (!tree) return 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int index = 0; index < xcb_query_tree_children_length(tree) && !found; ++index) {
            auto* attributes = xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, children[index]), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (viewable && name(children[index]) == title) found = children[index];
        }
        std::free(tree);
        return found;
    }

    QImage picture(xcb_window_t window) {
        auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (!geometry) return {};
        const int width = geometry->width;
        const int height = geometry->height;
        std::free(geometry);
        auto* image = xcb_get_image_reply(
            connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u),
            nullptr);
        if (!image) return {};
        QImage picture;
        if (xcb_get_image_data_length(image) >= width * height * 4) {
            picture = QImage(xcb_get_image_data(image), width, height, width * 4, QImage::Format_RGB32).copy();
        }
        std::free(image);
        return picture;
    }

private:
    std::string name(xcb_window_t window) {
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, atom("_NET_WM_NAME"), utf8, 0, 256), nullptr);
        std::string text;
        if (reply && xcb_get_property_value_length(reply) > 0) {
            text.assign(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
        }
        std::free(reply);
        return text;
    }

    xcb_atom_t atom(const char* name) {
        auto* reply =
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    xcb_connection_t* connection_;
};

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
    XView view(server.display());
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
