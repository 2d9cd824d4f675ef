#pragma once

#include <xcb/xcb.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "tests/support/Eventually.h"
#include "tests/support/XDesk.h"
#include "tests/support/XvfbServer.h"

namespace quillmar::testing {

// An X server of the test's own with the test's eyes on it, for starting a real program on it
// and waiting for its window: mapped first, then drawn.
class XvfbDesk {
public:
    explicit XvfbDesk(const std::filesystem::path& log) : log_(log), server_(log) {
        if (!server_.display().empty()) view_.emplace(server_.display());
    }

    // Empty when the server runs and the test is connected to it; else what went wrong.
    std::string failure() const {
        if (server_.display().empty()) {
            std::ifstream in(log_);
            return "Xvfb did not start: " + std::string(std::istreambuf_iterator<char>(in), {});
        }
        if (!view_->ok()) return "no connection to " + server_.display();
        return {};
    }

    // Empty when, besides, the test can make input there (XTEST); else what is missing.
    std::string inputFailure() {
        if (auto failed = failure(); !failed.empty()) return failed;
        return view_->hasXTest() ? std::string() : "this X server makes no input (no XTEST)";
    }

    const std::string& display() const { return server_.display(); }
    XDesk& view() { return *view_; }

    // What a Qt program is started with to draw on this server, at scale 1.
    std::map<std::string, std::string> programEnvironment() const {
        return {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", server_.display()}, {"QT_SCALE_FACTOR", "1"}};
    }

    // The window titled `title` once it is mapped; 0 when none is within a minute.
    xcb_window_t mappedWindow(const std::string& title) {
        xcb_window_t window = 0;
        eventually([&] { return (window = view_->mappedWindow(title)) != 0; }, std::chrono::seconds(60));
        return window;
    }

    // The window's picture once its content, not an empty frame, has been drawn; a null image
    // when it is not within half a minute.
    QImage drawnPicture(xcb_window_t window) {
        QImage picture;
        if (!eventually([&] { return looksDrawn(picture = view_->picture(window)); }, std::chrono::seconds(30)))
            return {};
        return picture;
    }

private:
    // Enough colours that the window's content, not an empty frame, has been drawn.
    static bool looksDrawn(const QImage& picture) {
        if (picture.isNull()) return false;
        std::set<QRgb> colours;
        for (int y = 0; y < picture.height(); y += 5) {
            for (int x = 0; x < picture.width(); x += 5) colours.insert(picture.pixel(x, y));
        }
        return colours.size() > 20;
    }

    std::filesystem::path log_;
    XvfbServer server_;
    std::optional<XDesk> view_;
};

}  // namespace quillmar::testing
