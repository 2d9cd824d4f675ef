/*
 * Checks how Mac-style absolute paths are turned into paths on the host. A root is put in front of
 * them, taken either from the constructor or from the environment, and tool paths go through the
 * same mapping unless the tool is one the system itself provides or has an override. Only path
 * text is compared, so the files named need not exist.
 */
#include <gtest/gtest.h>

#include "platform/core/HostRoot.h"
#include "platform/core/ToolPaths.h"
#include "tests/support/TempDir.h"

using namespace quillmar::platform;
using quillmar::testing::ScopedEnv;

TEST(HostRoot, MapsMacPathsBelowTheRoot) {
    struct Case {
        const char* root;
        const char* mac;
        const char* expected;
    } cases[] = {
        {"/srv/qm", "/Library/Application Support/Quillmar/user_settings.json",
         "/srv/qm/Library/Application Support/Quillmar/user_settings.json"},
        {"/srv/qm", "/tmp/quillmar_daemon.sock", "/srv/qm/tmp/quillmar_daemon.sock"},
        {"/srv/qm", "/", "/srv/qm"},
        {"/srv/qm", "/../../etc/passwd", "/srv/qm/etc/passwd"},  // cannot climb out
        {"/srv/qm", "/a/../../b", "/srv/qm/b"},
        {"/srv/qm", "relative/file", "relative/file"},
        {"/", "/usr/local/quillmar/battery", "/usr/local/quillmar/battery"},
        // The Mac's "/etc", "/var" and "/tmp" live in "/private"; Linux's sudo reads "/etc".
        {"/", "/private/etc/sudoers.d/battery", "/etc/sudoers.d/battery"},
        {"/", "/private/var/db/quillmar-launchd", "/var/db/quillmar-launchd"},
        {"/", "/private/tmp", "/tmp"},
        {"/", "/private/etcetera", "/private/etcetera"},
        {"/srv/qm", "/private/etc/sudoers.d/battery", "/srv/qm/private/etc/sudoers.d/battery"},
        {"/srv/qm", "~/Library/Preferences", "/srv/qm/Users/user/Library/Preferences"},
    };
    // Parent steps are resolved before the root goes in front: "/a/../../b" becomes "/b", then
    // "/srv/qm/b". "/private" is dropped only when the root is "/", and only before a whole name,
    // so "/private/etcetera" stays as it is.
    for (const auto& c : cases) {
        EXPECT_EQ(HostRoot(c.root).resolve(c.mac).string(), c.expected) << c.root << " " << c.mac;
    }
}

TEST(HostRoot, ComesFromTheEnvironmentWithSlashAsDefault) {
    {
        ScopedEnv env("QUILLMAR_ROOT", "/srv/private");
        // hostPath takes no root, so it has to read the variable set just above.
        EXPECT_EQ(hostPath("/tmp/x").string(), "/srv/private/tmp/x");
    }
    {
        ScopedEnv env("QUILLMAR_ROOT", "");
        EXPECT_EQ(hostPath("/tmp/x").string(), "/tmp/x");
    }
}

TEST(ToolPaths, MacOnlyToolsResolveBelowTheRootAndLinuxNamesakesToTheSystem) {
    ToolPaths tools(HostRoot("/srv/qm"));
    EXPECT_EQ(tools.resolve("/usr/bin/pmset").string(), "/srv/qm/usr/bin/pmset");
    EXPECT_EQ(tools.resolve("/usr/local/quillmar/battery").string(), "/srv/qm/usr/local/quillmar/battery");
    EXPECT_EQ(tools.resolve("/usr/sbin/system_profiler").string(), "/srv/qm/usr/sbin/system_profiler");
    // The system's directory for kill may vary, so only the end of the path and the absence of the
    // root are checked.
    auto kill = tools.resolve("/bin/kill").string();
    EXPECT_FALSE(kill.starts_with("/srv/qm")) << kill;
    EXPECT_TRUE(kill.ends_with("/kill"));
    // Keyed by the Mac path, and the replacement is returned as given, without the root in front.
    tools.setOverride("/usr/bin/pmset", "/opt/fake/pmset");
    EXPECT_EQ(tools.resolve("/usr/bin/pmset").string(), "/opt/fake/pmset");
}
