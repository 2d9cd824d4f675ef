// Safe departure's applications from a real window manager (openbox on Xvfb): which clients
// count as applications of ours, with the process each names, and which never do.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>

#include "Quillmar/Utilities/App/WindowManagerApplications.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbWindowManager.h"

namespace quillmar::testing {
namespace {

class WindowManagerApplicationsTest : public ::testing::Test {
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
        ASSERT_EQ(windows_->unavailableReason(), std::nullopt);
    }

    void TearDown() override {
        for (const auto window : created_) xcb_destroy_window(desk_->connection(), window);
        xcb_flush(desk_->connection());
    }

    void text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::string& value) {
        xcb_change_property(desk_->connection(), XCB_PROP_MODE_REPLACE, window, property, type, 8,
                            static_cast<std::uint32_t>(value.size()), value.data());
    }

    // A top-level window of the class `wmClass`, naming `pid` (none when 0) and the machine it
    // runs on (none when empty), mapped and taken on by the window manager.
    void open(const std::string& wmClass, std::uint32_t pid, const char* type = "_NET_WM_WINDOW_TYPE_NORMAL",
              const std::string& machine = {}) {
        auto* connection = desk_->connection();
        const xcb_window_t window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, desk_->root(), 10, 10, 200, 120, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        text(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass + '\0' + wmClass + '\0');
        if (pid != 0)
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, desk_->atom("_NET_WM_PID"),
                                XCB_ATOM_CARDINAL, 32, 1, &pid);
        if (!machine.empty()) text(window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, machine);
        const xcb_atom_t kind = desk_->atom(type);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, desk_->atom("_NET_WM_WINDOW_TYPE"),
                            XCB_ATOM_ATOM, 32, 1, &kind);
        xcb_map_window(connection, window);
        xcb_flush(connection);
        created_.push_back(window);
        EXPECT_TRUE(eventually([&] { return desk_->managed(window); }))
            << "the window manager did not take " << wmClass;
    }

    static std::string hostName() {
        char buffer[256] = {};
        ::gethostname(buffer, sizeof buffer - 1);
        return buffer;
    }

    static inline TempDir* folder_ = nullptr;
    static inline XvfbWindowManager* desk_ = nullptr;
    std::unique_ptr<platform::WindowSystem> windows_;
    std::vector<xcb_window_t> created_;
};

TEST_F(WindowManagerApplicationsTest, OffersTheProcessesThatLocalWindowsNameAndNothingElse) {
    const auto self = static_cast<std::uint32_t>(::getpid());
    open("Notes", self);
    open("Notes", self, "_NET_WM_WINDOW_TYPE_DIALOG");  // one application, however many windows
    open("Org.gnome.Nautilus", 4343, "_NET_WM_WINDOW_TYPE_NORMAL", hostName());
    open("Panel", 4545, "_NET_WM_WINDOW_TYPE_DOCK");
    open("Loose", 0);  // names no process
    // Another machine's process numbers mean other processes, also when one window is from here.
    open("Remote", 4646, "_NET_WM_WINDOW_TYPE_NORMAL", "elsewhere.invalid");
    open("Mixed", 4747, "_NET_WM_WINDOW_TYPE_NORMAL", hostName());
    open("Mixed", 4747, "_NET_WM_WINDOW_TYPE_NORMAL", "elsewhere.invalid");

    const utilities::app::WindowManagerApplications applications(*windows_);
    std::vector<platform::WindowedApplication> listed;
    ASSERT_TRUE(eventually([&] {
        listed = applications.regularApplications();
        return listed.size() == 2;
    })) << listed.size();
    std::vector<platform::WindowedApplication> expected{{static_cast<pid_t>(self), "Notes", "Notes"},
                                                        {4343, "Org.gnome.Nautilus", "Org.gnome.Nautilus"}};
    const auto byProcess = [](const auto& a, const auto& b) { return a.pid < b.pid; };
    std::sort(listed.begin(), listed.end(), byProcess);
    std::sort(expected.begin(), expected.end(), byProcess);
    EXPECT_EQ(listed, expected);
}

TEST(WindowManagerApplications, AWindowSystemThatCannotListGivesNoApplication) {
    platform::UnavailableWindowSystem windows("no display");
    EXPECT_TRUE(utilities::app::WindowManagerApplications(windows).regularApplications().empty());
}

}  // namespace
}  // namespace quillmar::testing
