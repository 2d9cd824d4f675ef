// The real Quillmar program on an X server of its own, against the real daemon on the simulated
// Mac: the test works the fan page as a user would, with pointer input the X server makes
// (XTEST), and the simulated fans then follow the curve the page set as the load changes.
// Skipped, saying why, where Xvfb is not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QImage>
#include <QRect>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/simlink/HwsimClient.h"
#include "tests/Quillmar/Shell/SimulatedMacFixture.h"
#include "tests/support/XvfbServer.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// The test's hands and eyes on the X server: the windows, their pixels, and pointer input
// made by the server itself, as a real mouse's would be.
class XDesk {
public:
    explicit XDesk(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {}
    ~XDesk() {
        if (connection_) xcb_disconnect(connection_);
    }
    bool ok() const { return connection_ && !xcb_connection_has_error(connection_); }
    bool hasXTest() {
        const auto* extension = xcb_get_extension_data(connection_, &xtest_);
        return extension && extension->present;
    }

    xcb_window_t mappedWindow(const std::string& title) {
        xcb_window_t found = 0;
        auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root()), nullptr);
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
        if (xcb_get_image_data_length(image) >= width * height * 4)
            picture = QImage(xcb_get_image_data(image), width, height, width * 4, QImage::Format_RGB32).copy();
        std::free(image);
        return picture;
    }

    // A left click at a point of the window.
    void click(xcb_window_t window, QPoint at) {
        auto* origin = xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, root(), at.x(), at.y()), nullptr);
        if (!origin) return;
        const int x = origin->dst_x;
        const int y = origin->dst_y;
        std::free(origin);
        fakeInput(XCB_MOTION_NOTIFY, 0, x, y);
        fakeInput(XCB_BUTTON_PRESS, 1, x, y);
        fakeInput(XCB_BUTTON_RELEASE, 1, x, y);
        xcb_flush(connection_);
    }

private:
    xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }

    // The XTEST extension's FakeInput request, as the protocol lays it out.
    void fakeInput(std::uint8_t type, std::uint8_t detail, int x, int y) {
        struct {
            std::uint8_t major;
            std::uint8_t minor;
            std::uint16_t length;
            std::uint8_t type;
            std::uint8_t detail;
            std::uint16_t pad0;
            std::uint32_t time;
            xcb_window_t root;
            std::uint8_t pad1[8];
            std::int16_t rootX;
            std::int16_t rootY;
            std::uint8_t pad2[7];
            std::uint8_t deviceID;
        } request{};
        static_assert(sizeof(request) == 36);
        request.type = type;
        request.detail = detail;
        request.root = type == XCB_MOTION_NOTIFY ? root() : XCB_NONE;
        request.rootX = static_cast<std::int16_t>(x);
        request.rootY = static_cast<std::int16_t>(y);
        struct iovec parts[4];
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof(request);
        parts[3].iov_base = nullptr;
        parts[3].iov_len = 0;
        const xcb_protocol_request_t protocol{2, &xtest_, 2 /* FakeInput */, 1};
        xcb_send_request(connection_, 0, parts + 2, &protocol);
    }

    std::string name(xcb_window_t window) {
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, atom("_NET_WM_NAME"), utf8, 0, 256), nullptr);
        std::string text;
        if (reply && xcb_get_property_value_length(reply) > 0)
            text.assign(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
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
    xcb_extension_t xtest_{"XTEST", 0};
};

// The bounding box of the lines of `area` in which at least `run` pixels match: a filled or
// outlined box, without the small marks of the same colour around it. Empty when none does.
template <class Match>
QRect regionOf(const QImage& picture, QRect area, Match matches, int run = 100) {
    QRect box;
    for (int y = area.top(); y <= area.bottom() && y < picture.height(); ++y) {
        int count = 0;
        int left = -1;
        int right = -1;
        for (int x = area.left(); x <= area.right() && x < picture.width(); ++x) {
            if (!matches(QColor(picture.pixel(x, y)))) continue;
            ++count;
            if (left < 0) left = x;
            right = x;
        }
        if (count >= run) box |= QRect(left, y, right - left + 1, 1);
    }
    return box;
}

// The sidebar's selected row is drawn in the accent blue; a mode card chosen, outlined green.
bool accentBlue(const QColor& c) {
    return c.blue() > 180 && c.red() < 60 && c.green() > 80 && c.green() < 150;
}
bool selectionGreen(const QColor& c) {
    return c.green() > 140 && c.red() < 120 && c.blue() < 140 && c.green() - c.red() > 60;
}

class FanPageEndToEnd : public SimulatedMacFixture {
protected:
    std::optional<Json> fan(int index) {
        const auto status = simulator();
        if (!status) return std::nullopt;
        const auto& fans = status->value("fans", Json::array());
        if (!fans.is_array() || static_cast<int>(fans.size()) <= index) return std::nullopt;
        return fans[index];
    }
    double target(int index) {
        const auto state = fan(index);
        return state ? state->value("target_rpm", 0.0) : 0.0;
    }
    bool manual(int index) {
        const auto state = fan(index);
        return state && state->value("manual", false);
    }
    void setLoad(double percent) {
        ASSERT_TRUE(platform::hwsimRequest({{"cmd", "set_load"}, {"percent", percent}},
                                           root() / "var/run/quillmar-hwsim.sock"));
    }
};

TEST_F(FanPageEndToEnd, ACurveSetOnThePageDrivesTheSimulatedFans) {
    if (!XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed (scripts/bootstrap installs it)";
    XvfbServer server(logFile("xvfb"));
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start: " << log("xvfb");
    XDesk desk(server.display());
    ASSERT_TRUE(desk.ok()) << "no connection to " << server.display();
    if (!desk.hasXTest()) GTEST_SKIP() << "this X server makes no input (no XTEST)";
    startNode();
    setLoad(5);

    writeAppDefaults("com.fernhollow.Quillmar", {{"selectedLanguage", "en"}, {"appTheme", "light"}});
    auto app = startApp(productionApp(), "app", {},
                        {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", server.display()}, {"QT_SCALE_FACTOR", "1"}});
    xcb_window_t window = 0;
    ASSERT_TRUE(eventually([&] { return (window = desk.mappedWindow("Quillmar")) != 0; }, 60s));
    ASSERT_TRUE(eventually([&] { return appLeaseActive(); })) << "the daemon never saw the app";

    // The sidebar: the selected row (the dashboard) is blue; the fan curve's row is the next.
    QImage picture;
    QRect selected;
    ASSERT_TRUE(eventually(
        [&] {
            picture = desk.picture(window);
            selected = regionOf(picture, QRect(0, 0, 230, picture.height()), accentBlue);
            return selected.height() > 20;
        },
        30s))
        << "no selected sidebar row";
    const QPoint fanRow(selected.center().x(), selected.bottom() + 4 + selected.height() / 2);
    desk.click(window, fanRow);
    ASSERT_TRUE(eventually(
        [&] {
            picture = desk.picture(window);
            const QRect now = regionOf(picture, QRect(0, 0, 230, picture.height()), accentBlue);
            return now.top() > selected.bottom();
        },
        30s))
        << "the fan page was not chosen";

    // The page starts in the macOS default mode: its card is outlined green. The curve-control
    // card is the one beside it.
    QRect chosenCard;
    ASSERT_TRUE(eventually(
        [&] {
            picture = desk.picture(window);
            chosenCard = regionOf(picture, QRect(230, 0, picture.width() - 230, picture.height()), selectionGreen);
            return chosenCard.width() > 150 && chosenCard.height() > 80;
        },
        30s))
        << "no chosen mode card";
    desk.click(window, QPoint(chosenCard.right() + 10 + chosenCard.width() / 2, chosenCard.center().y()));

    // The daemon now runs the page's curve, and the fans are the policy's.
    ASSERT_TRUE(eventually(
        [&] {
            return request({{"cmd", "get_user_settings_state"}}).dump().find("curve_balance") != std::string::npos;
        },
        30s))
        << "the page sent no curve: " << request({{"cmd", "get_user_settings_state"}}).dump();
    ASSERT_TRUE(eventually([&] { return manual(0) && manual(1); }, 30s)) << simulator()->dump();
    picture = desk.picture(window);
    fs::create_directories(build() / "screenshots");
    picture.save(QString::fromStdString((build() / "screenshots/fan-page-e2e-light-en.png").string()), "PNG");

    // Low load gives a low target; under full load the CPU heats and the target climbs the curve.
    ASSERT_TRUE(eventually([&] { return target(0) > 0; }, 30s));
    const double cool = target(0);
    setLoad(100);
    EXPECT_TRUE(eventually([&] { return target(0) > cool + 600 && target(1) > cool + 600; }, 90s))
        << "the fans did not follow the curve up: " << simulator()->dump();
    const double hot = target(0);
    setLoad(0);
    EXPECT_TRUE(eventually([&] { return target(0) < hot - 300; }, 90s))
        << "the fans did not follow the curve down: " << simulator()->dump();
    EXPECT_TRUE(manual(0)) << "the curve still drives them";

    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(60s), 0);
    EXPECT_TRUE(eventually([&] { return !manual(0) && !manual(1); }, 30s)) << "handed back at quit";
}

}  // namespace
}  // namespace quillmar::testing
