// Safe departure's applications from a real window manager (openbox on Xvfb): which clients
// count as applications of ours, with the process each names, and which never do.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>

#include "Quillmar/Utilities/App/WindowManagerApplications.h"
#include "tests/Quillmar/Utilities/WindowManagerDeskTest.h"
#include "tests/support/Eventually.h"

namespace quillmar::testing {
namespace {

class WindowManagerApplicationsTest : public WindowManagerDeskTest {
protected:
    void SetUp() override {
        WindowManagerDeskTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(windows_->unavailableReason(), std::nullopt);
    }

    // A top-level window of the class `wmClass`, naming `pid` (none when 0) and the machine it
    // runs on (none when empty), mapped and taken on by the window manager.
    void open(const std::string& wmClass, std::uint32_t pid, const char* type = "_NET_WM_WINDOW_TYPE_NORMAL",
              const std::string& machine = {}) {
        openWindow(wmClass, pid, type, [&](xcb_window_t window) {
            if (!machine.empty()) text(window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, machine);
        });
    }

    static std::string hostName() {
        char buffer[256] = {};
        ::gethostname(buffer, sizeof buffer - 1);
        return buffer;
    }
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
