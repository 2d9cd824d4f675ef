#include "platform/filemanager/X11RunningWindowClasses.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "tests/platform/x11/XClient.h"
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
    auto other = std::make_unique<testing::XClient>(desk.display());
    ASSERT_TRUE(other->ok());
    other->openWindow("nemo", "Nemo", 400, 300);

    std::vector<std::string> classes;
    EXPECT_TRUE(testing::eventually([&] {
        classes = x11RunningWindowClasses(desk.display());
        return std::find(classes.begin(), classes.end(), "Nemo") != classes.end();
    })) << "the window manager lists the new window";
    const auto at = [&](const char* name) { return std::find(classes.begin(), classes.end(), name) - classes.begin(); };
    EXPECT_LT(at("quillmar-recorder"), at("nemo"));
    EXPECT_EQ(at("nemo") + 1, at("Nemo")) << "both parts of the class";
    other.reset();

    EXPECT_TRUE(x11RunningWindowClasses(":4095").empty()) << "no display, no windows";
}

}  // namespace
}  // namespace quillmar::platform
