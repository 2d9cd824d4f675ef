#include "platform/filemanager/X11RunningWindowClasses.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/Eventually.h"
#include "tests/support/XSessionDesk.h"

namespace quillmar::platform {
namespace {

// The classes of the windows the window manager (openbox) lists, the longest open first: the
// desk's own window, then one a file manager opens after it.
TEST(X11RunningWindowClasses, TheWindowManagersClientsLongestOpenFirst) {
    testing::XSessionDesk desk("quillmar-recorder");
    if (!desk.skipReason().empty()) GTEST_SKIP() << desk.skipReason();
    ASSERT_TRUE(desk.ready()) << desk.failure();
    Display* other = XOpenDisplay(desk.display().c_str());
    ASSERT_NE(other, nullptr);
    const Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 400, 300, 0, 0, 0xffffff);
    XClassHint hint{const_cast<char*>("nemo"), const_cast<char*>("Nemo")};
    XSetClassHint(other, window, &hint);
    XMapWindow(other, window);
    XSync(other, False);

    std::vector<std::string> classes;
    EXPECT_TRUE(testing::eventually([&] {
        classes = x11RunningWindowClasses(desk.display());
        return std::find(classes.begin(), classes.end(), "Nemo") != classes.end();
    })) << "the window manager lists the new window";
    const auto at = [&](const char* name) { return std::find(classes.begin(), classes.end(), name) - classes.begin(); };
    EXPECT_LT(at("quillmar-recorder"), at("nemo"));
    EXPECT_EQ(at("nemo") + 1, at("Nemo")) << "both parts of the class";
    XCloseDisplay(other);

    EXPECT_TRUE(x11RunningWindowClasses(":4095").empty()) << "no display, no windows";
}

}  // namespace
}  // namespace quillmar::platform
