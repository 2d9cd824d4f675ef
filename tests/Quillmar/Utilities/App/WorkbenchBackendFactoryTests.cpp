// The workbench's one view of where it runs: the session's environment the factory is handed,
// never the process's own, decides which backends the areas get. At "/" only what needs no
// connection is asked (the session here has no X display, or is a Wayland one), so nothing of the
// machine is touched.
#include <gtest/gtest.h>

#include <map>

#include "Quillmar/Utilities/App/WorkbenchBackendFactory.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/HostRoot.h"
#include "tests/support/FakeProcessEnvironment.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

// Whatever this process's own variables say, the factory is told of no display or of a Wayland
// session, and only what it is told counts.
TEST(WorkbenchBackendFactory, TheSessionItIsHandedDecidesTheXlessBackendsAtTheDesktop) {
    platform::InMemoryDefaultsStore defaults;
    struct Case {
        const char* name;
        std::map<std::string, std::string> session;
        bool wayland;
        const char* windowsReason;
    };
    const Case cases[] = {
        {"no display", {}, false, "There is no X display, so windows cannot be listed."},
        {"wayland",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}},
         true,
         "Windows can be listed only in an X session; this is a Wayland session."},
        {"wayland beside X",
         {{"DISPLAY", ":quillmar-none"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}},
         true,
         "Windows can be listed only in an X session; this is a Wayland session."},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const utilities::app::WorkbenchBackendFactory factory(platform::HostRoot("/"), environmentOf(each.session));
        EXPECT_TRUE(factory.desktop());
        const auto limits = factory.limits(false, false);
        EXPECT_TRUE(limits.desktop);
        EXPECT_EQ(limits.wayland, each.wayland);
        EXPECT_EQ(factory.windows()->unavailableReason(), std::optional<std::string>(each.windowsReason));
        EXPECT_EQ(factory.fileManagerWindows(defaults), nullptr);
        EXPECT_EQ(factory.fileManagerNewWindowKey(defaults), nullptr);
        EXPECT_FALSE(factory.globalInputMonitors()) << "no monitor of input outside the app";
    }
}

// Below a private root the demo's simulations, whatever the session says; the root's home keeps
// the areas' files.
TEST(WorkbenchBackendFactory, APrivateRootGivesTheDemoWhateverTheSession) {
    TempDir folder;
    const platform::HostRoot root(folder.path());
    platform::InMemoryDefaultsStore defaults;
    const utilities::app::WorkbenchBackendFactory factory(
        root, environmentOf({{"DISPLAY", ":quillmar-none"}, {"WAYLAND_DISPLAY", "wayland-0"}}));
    EXPECT_FALSE(factory.desktop());
    EXPECT_EQ(factory.root().home(), root.home());
    EXPECT_TRUE(utilities::app::knownUnavailableReasons(factory.limits(false, false)).empty())
        << "nothing is known missing";
    EXPECT_EQ(factory.windows()->unavailableReason(), std::nullopt) << "the demo's windows";
    EXPECT_EQ(factory.fileManagerWindows(defaults), nullptr);
    EXPECT_EQ(factory.browserStyleSheet(), nullptr);
    EXPECT_FALSE(factory.finderPreferences().transport) << "the simulated domains, not the desktop's";
}

}  // namespace
}  // namespace quillmar::testing
