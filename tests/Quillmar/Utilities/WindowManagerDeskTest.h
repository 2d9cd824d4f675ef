#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/HostRoot.h"
#include "platform/windows/WindowSystem.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbWindowManager.h"

namespace quillmar::testing {

// Real windows on an X server with a real window manager, one server for the whole suite, and
// the app's window system over it. The windows a test opens are gone before the next one starts.
class WindowManagerDeskTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempDir;
        desk_ = new XvfbWindowManager(folder_->path());
    }
    static void TearDownTestSuite() {
        delete desk_;
        delete folder_;
    }

    void SetUp() override {
        if (!desk_->failure().empty()) GTEST_SKIP() << desk_->failure();
        windows_ = platform::makeWindowSystem(platform::HostRoot("/"), {desk_->display(), "x11", std::nullopt});
    }

    void TearDown() override {
        for (const auto window : created_) xcb_destroy_window(desk_->connection(), window);
        xcb_flush(desk_->connection());
        if (desk_->failure().empty())
            eventually([&] {
                for (const auto window : created_)
                    if (desk_->managed(window)) return false;
                return true;
            });
    }

    void text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::string& value) {
        xcb_change_property(desk_->connection(), XCB_PROP_MODE_REPLACE, window, property, type, 8,
                            static_cast<std::uint32_t>(value.size()), value.data());
    }

    // A top-level window of the class `wmClass` and the window type `type`, naming the process
    // `pid` (none when 0); `describe` gives it what else the test wants before it is mapped. It
    // comes back mapped and taken on by the window manager.
    xcb_window_t openWindow(const std::string& wmClass, std::uint32_t pid, const char* type,
                            const std::function<void(xcb_window_t)>& describe) {
        auto* connection = desk_->connection();
        const xcb_window_t window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, desk_->root(), 10, 10, 200, 120, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        describe(window);
        text(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass + '\0' + wmClass + '\0');
        if (pid != 0)
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, desk_->atom("_NET_WM_PID"),
                                XCB_ATOM_CARDINAL, 32, 1, &pid);
        const xcb_atom_t kind = desk_->atom(type);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, desk_->atom("_NET_WM_WINDOW_TYPE"),
                            XCB_ATOM_ATOM, 32, 1, &kind);
        xcb_map_window(connection, window);
        xcb_flush(connection);
        created_.push_back(window);
        EXPECT_TRUE(eventually([&] { return desk_->managed(window); }))
            << "the window manager did not take " << wmClass;
        return window;
    }

    static inline TempDir* folder_ = nullptr;
    static inline XvfbWindowManager* desk_ = nullptr;
    std::unique_ptr<platform::WindowSystem> windows_;
    std::vector<xcb_window_t> created_;
};

}  // namespace quillmar::testing
