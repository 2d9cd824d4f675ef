/*
 * Checks which environment variables a process believes, with and without secure execution, the
 * state a set-group-ID start puts it in. Some tests hand a made-up set of variables and a secure
 * flag to environmentOf, so they need no privilege; others ask the name filter directly or work on
 * this process's own environment. The last one starts a real set-group-ID copy of a probe program
 * and reads what it printed, and skips where such a copy cannot be made or the bit has no effect.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <vector>

#include "platform/core/HostRoot.h"
#include "platform/core/ProcessEnvironment.h"
#include "platform/core/ToolPaths.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeProcessEnvironment.h"
#include "tests/support/SetGroupIDCopy.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using quillmar::testing::environmentOf;

TEST(ProcessEnvironment, ASetGroupIDStartIgnoresTheHostRootAndFindsItsToolsUnderSlash) {
    const std::map<std::string, std::string> variables = {
        {"QUILLMAR_ROOT", "/home/someone/fake-root"}, {"TMPDIR", "/home/someone/tmp"}, {"QUILLMAR_VERBOSE_IPC", "1"}};

    // The same variables go through both halves, so the flag alone accounts for the difference:
    // /usr/bin/pkexec becomes /home/someone/fake-root/usr/bin/pkexec here and stays as it is
    // below.
    const auto plain = environmentOf(variables, false);
    EXPECT_EQ(HostRoot::fromEnvironment(plain).root(), "/home/someone/fake-root");
    EXPECT_EQ(ToolPaths::fromEnvironment(plain).resolve("/usr/bin/pkexec"), "/home/someone/fake-root/usr/bin/pkexec");
    EXPECT_EQ(plain.temporaryFolder(), "/home/someone/tmp");

    const auto secure = environmentOf(variables, true);
    EXPECT_EQ(HostRoot::fromEnvironment(secure).root(), "/");
    EXPECT_EQ(ToolPaths::fromEnvironment(secure).resolve("/usr/bin/pkexec"), "/usr/bin/pkexec");
    EXPECT_EQ(ToolPaths::fromEnvironment(secure).resolve("/bin/launchctl"), "/bin/launchctl");
    EXPECT_EQ(secure.temporaryFolder(), "/tmp");
    // Covers QUILLMAR_VERBOSE_IPC too, which none of the checks above touches.
    for (const auto& [name, value] : variables) EXPECT_EQ(secure.value(name), std::nullopt) << name;
}

// What a desktop program needs of its session is believed in a secure start too, so the app
// reaches the user's display and bus; nothing that loads code or moves what it trusts is.
TEST(ProcessEnvironment, ASecureStartBelievesTheWayToTheSessionAndNothingElse) {
    const std::map<std::string, std::string> session = {
        {"DISPLAY", ":3"},
        {"XAUTHORITY", "/home/someone/.Xauthority"},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
        {"HOME", "/home/someone"},
        {"LANG", "ko_KR.UTF-8"},
        {"LC_TIME", "en_GB.UTF-8"},
    };
    const std::map<std::string, std::string> untrusted = {
        {"QUILLMAR_ROOT", "/home/someone/root"},
        {"QUILLMAR_HWSIM_SOCKET", "/tmp/s"},
        {"QT_PLUGIN_PATH", "/tmp/p"},
        {"LD_PRELOAD", "/tmp/x.so"},
        {"PATH", "/home/someone/bin"},
        {"GTK_MODULES", "evil"},
    };
    // One merged map makes the filter tell the two kinds apart by name. The maps share no key, so
    // insert, which keeps an entry already there, loses nothing.
    auto all = session;
    all.insert(untrusted.begin(), untrusted.end());
    const auto secure = environmentOf(all, true);
    for (const auto& [name, value] : session) EXPECT_EQ(secure.value(name), value) << name;
    for (const auto& [name, value] : untrusted) EXPECT_EQ(secure.value(name), std::nullopt) << name;
    // A null variable block counts as an empty one: even a name that is believed gives no value.
    EXPECT_EQ(ProcessEnvironment(nullptr, true).value("DISPLAY"), std::nullopt);
}

TEST(ProcessEnvironment, OnlyTheWayToTheDisplaySessionAndLanguageIsKept) {
    const std::vector<std::string> names = {
        "DISPLAY",
        "WAYLAND_DISPLAY",
        "XAUTHORITY",
        "XDG_RUNTIME_DIR",
        "DBUS_SESSION_BUS_ADDRESS",
        "HOME",
        "LANG",
        "LC_TIME",
        "QUILLMAR_ROOT",
        "QUILLMAR_HWSIM_SOCKET",
        "QT_PLUGIN_PATH",
        "QT_QPA_PLATFORM",
        "TMPDIR",
        "PATH",
        "GTK_MODULES",
        "XDG_SESSION_ID",
        "LD_LIBRARY_PATH",
    };
    // The vectors are compared position by position, so the names must come back in the order they
    // went in. XDG_RUNTIME_DIR is kept while XDG_SESSION_ID is reported, so a filter on the XDG_
    // prefix alone would fail here.
    EXPECT_EQ(ProcessEnvironment::untrustedNames(names),
              (std::vector<std::string>{"QUILLMAR_ROOT", "QUILLMAR_HWSIM_SOCKET", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM",
                                        "TMPDIR", "PATH", "GTK_MODULES", "XDG_SESSION_ID", "LD_LIBRARY_PATH"}));
}

TEST(ProcessEnvironment, OutsideSecureExecutionNothingIsDropped) {
    testing::ScopedEnv root("QUILLMAR_ROOT", "/srv/qm");
    CapturedLog log;
    EXPECT_TRUE(ProcessEnvironment::dropUntrustedVariables("test", log.log()).empty());
    EXPECT_TRUE(log.lines().empty());
    // The variable still takes effect afterwards, which the empty list and the silent log do not
    // prove by themselves.
    EXPECT_EQ(HostRoot::fromEnvironment().root(), "/srv/qm");
}

TEST(ProcessEnvironment, AReallySetGroupIDProgramIgnoresItsUsersRootAndPlugins) {
    testing::TempDir folder;
    std::string why;
    const auto copy = testing::SetGroupIDCopy::make(QUILLMAR_TEST_SECURE_EXECUTION_PROBE, folder.path(), &why);
    // No copy is a limit of the machine and not a failure, so the reason make left in why goes
    // into the skip.
    if (!copy) GTEST_SKIP() << why;
    const fs::path probe = copy->program;

    const fs::path output = folder / "output";
    // Three variables that must be ignored and one, DISPLAY, that must come through, so a program
    // that simply dropped everything would fail as well.
    testing::ChildProcess program(probe, {},
                                  {{"QUILLMAR_ROOT", folder.path().string()},
                                   {"QT_PLUGIN_PATH", folder.path().string()},
                                   {"PATH", "/usr/bin:/bin"},
                                   {"DISPLAY", ":7"}},
                                  output);
    ASSERT_EQ(program.waitForExit(60s), 0);
    std::ifstream in(output);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // Has to come before the checks below: without the secure state the probe rightly believes its
    // environment, and they would fail because of the mount.
    if (text.find("secure=0") != std::string::npos)
        GTEST_SKIP() << "the machine ignores the set-group-ID bit here (a nosuid mount or no_new_privs)";
    // One unbroken match fixes all five lines and their order. The probe reads QT_PLUGIN_PATH with
    // plain getenv, so "unset" shows the variable is gone from the process itself, where Qt would
    // look for it.
    EXPECT_NE(text.find("secure=1\nroot=/\npkexec=/usr/bin/pkexec\nplugins=unset\ndisplay=:7\n"), std::string::npos)
        << text;
    // Said once, naming what was ignored.
    const auto said = text.find("secure-execution-probe: started set-group-ID: ignoring the environment's ");
    ASSERT_NE(said, std::string::npos) << text;
    // Cuts out just the one message, so a name printed elsewhere in the output cannot satisfy the
    // checks. Without a newline the count is huge and substr stops at the end of the text.
    const std::string line = text.substr(said, text.find('\n', said) - said);
    EXPECT_NE(line.find("QUILLMAR_ROOT"), std::string::npos) << line;
    EXPECT_NE(line.find("QT_PLUGIN_PATH"), std::string::npos) << line;
}

}  // namespace
}  // namespace quillmar::platform
