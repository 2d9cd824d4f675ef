// The real Quillmar program on an X server of its own, against the real daemon on the simulated
// Mac: the test works the fan page as a user would, with pointer and key input the X server makes
// (XTEST), and the simulated fans then follow the curve the page set as the load changes; a
// curve point moved with the arrow keys is named with its new values on the accessibility bus,
// as a screen reader reads it, and reaches the daemon. Skipped, saying why, where Xvfb is not
// installed.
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
#include <regex>
#include <string>

#include "platform/simlink/HwsimClient.h"
#include "tests/Quillmar/Shell/DesktopSession.h"
#include "tests/Quillmar/Shell/SimulatedMacFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/XDesk.h"
#include "tests/support/XvfbDesk.h"
#include "tests/support/XvfbServer.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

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
    ASSERT_TRUE(XvfbServer::installed()) << "Xvfb is not installed (scripts/bootstrap installs it)";
    XvfbDesk xvfb(logFile("xvfb"));
    ASSERT_EQ(xvfb.inputFailure(), "");
    XDesk& desk = xvfb.view();
    startNode();
    setLoad(5);

    writeAppDefaults("com.fernhollow.Quillmar", {{"selectedLanguage", "en"}, {"appTheme", "light"}});
    auto app = startApp(productionApp(), "app", {}, xvfb.programEnvironment());
    const xcb_window_t window = xvfb.mappedWindow("Quillmar");
    ASSERT_NE(window, 0u) << "no Quillmar window was mapped";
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

constexpr std::uint32_t kTab = 0xff09;
constexpr std::uint32_t kRight = 0xff53;
constexpr std::uint32_t kUp = 0xff52;

// A curve point as a screen reader names it: "P3: 66°C, fan 56%".
struct NamedPoint {
    std::string label;
    int temperature = 0;
    int fanPercent = 0;
};

std::optional<NamedPoint> pointNamed(const std::string& name) {
    static const std::regex pattern("^(P[0-9]): ([0-9]+)°C, fan ([0-9]+)%$");
    std::smatch parts;
    if (!std::regex_match(name, parts, pattern)) return std::nullopt;
    return NamedPoint{.label = parts[1], .temperature = std::stoi(parts[2]), .fanPercent = std::stoi(parts[3])};
}

// The curve's points on the page, depth first.
void collectPoints(const AccessibleNode& node, std::vector<const AccessibleNode*>& found) {
    if (pointNamed(node.name)) found.push_back(&node);
    for (const auto& child : node.children) collectPoints(child, found);
}

TEST_F(FanPageEndToEnd, ACurvePointMovesByTheKeysAndIsNamedWithItsValues) {
    ASSERT_TRUE(DesktopSession::available()) << "Xvfb or dbus-daemon is not installed (scripts/bootstrap)";
    DesktopSession desktop(root() / "desktop");
    ASSERT_TRUE(desktop.ready()) << desktop.log();
    XDesk desk(desktop.environment().at("DISPLAY"));
    ASSERT_TRUE(desk.ok());
    ASSERT_TRUE(desk.hasXTest()) << "this X server makes no input (no XTEST)";
    startNode();
    // The daemon runs a curve before the app starts: the page opens on it, its points shown.
    const Json curve = Json::array({{{"temp", 0.0}, {"fan", 20.0}},
                                    {{"temp", 40.0}, {"fan", 35.0}},
                                    {{"temp", 60.0}, {"fan", 55.0}},
                                    {{"temp", 80.0}, {"fan", 85.0}},
                                    {{"temp", 100.0}, {"fan", 100.0}}});
    const auto set = requestCarriedOut(unifiedFanCurve(curve, "curve_balance"));
    ASSERT_EQ(set.value("status", ""), "ok") << set.dump();
    const std::string before = request({{"cmd", "get_user_settings_state"}}).dump();

    writeAppDefaults("com.fernhollow.Quillmar", {{"selectedLanguage", "en"}, {"appTheme", "light"}});
    auto app = startApp(productionApp(), "app", {}, desktop.environment());
    xcb_window_t window = 0;
    ASSERT_TRUE(eventually([&] { return (window = desk.mappedWindow("Quillmar")) != 0; }, 60s))
        << "no Quillmar window was mapped\n"
        << log("app");
    desk.focus(window);

    // The fan page, reached as a screen reader's user reaches it; then its points.
    std::optional<AccessibleNode> tree;
    ASSERT_TRUE(eventually(
        [&] {
            tree = desktop.tree(QStringLiteral("Quillmar"));
            return tree && !tree->named("Fan Curve").empty();
        },
        60s, 500ms))
        << log("app");
    ASSERT_TRUE(desktop.press(*tree->named("Fan Curve").front()));
    std::vector<const AccessibleNode*> points;
    ASSERT_TRUE(eventually(
        [&] {
            tree = desktop.tree(QStringLiteral("Quillmar"));
            points.clear();
            if (tree) collectPoints(*tree, points);
            return points.size() == 3;
        },
        60s, 500ms))
        << "the page shows no three named points, but:\n"
        << (tree ? tree->names() : std::string("(no window)")) << log("app");

    // The first point takes the focus; the arrow keys move it, its name follows.
    const AccessibleNode& first = *points.front();
    const NamedPoint start = *pointNamed(first.name);
    ASSERT_TRUE(desktop.grabFocus(first));
    ASSERT_TRUE(eventually([&] { return desktop.isFocused(first); }, 30s, 200ms));
    ASSERT_TRUE(desk.press(kRight));
    const std::string right = start.label + ": " + std::to_string(start.temperature + 1) + "°C, fan " +
                              std::to_string(start.fanPercent) + "%";
    EXPECT_TRUE(eventually([&] { return desktop.name(first) == right; }, 30s, 200ms))
        << "after Right: " << desktop.name(first).value_or("(no answer)") << ", not " << right;
    ASSERT_TRUE(desk.press(kUp));
    const std::string up = start.label + ": " + std::to_string(start.temperature + 1) + "°C, fan " +
                           std::to_string(start.fanPercent + 1) + "%";
    EXPECT_TRUE(eventually([&] { return desktop.name(first) == up; }, 30s, 200ms))
        << "after Up: " << desktop.name(first).value_or("(no answer)") << ", not " << up;
    // The moved point is the curve the daemon now runs.
    EXPECT_TRUE(eventually(
        [&] {
            return request({{"cmd", "get_user_settings_state"}}).dump() != before;
        },
        30s))
        << "the daemon still holds " << before;

    // Tab goes on to the next point, which has a name of its own.
    ASSERT_TRUE(desk.press(kTab));
    EXPECT_TRUE(eventually([&] { return desktop.isFocused(*points[1]); }, 30s, 200ms))
        << "Tab did not reach " << points[1]->name;
    EXPECT_NE(pointNamed(desktop.name(*points[1]).value_or("")), std::nullopt);

    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(60s), 0);
}

}  // namespace
}  // namespace quillmar::testing
