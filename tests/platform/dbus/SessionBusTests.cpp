// The one way to the user's session bus: the address the session gives, and a program started
// set-group-ID (as the apps are installed) reaching the bus by it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "platform/dbus/SessionBus.h"
#include "platform/security/UniqueFd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeProcessEnvironment.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/SetGroupIDCopy.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;

TEST(SessionBus, TheAddressIsTheSessionsOrTheRuntimeFoldersBus) {
    TempDir runtime;
    TempDir empty;
    // A socket where the user's service manager keeps the bus.
    const platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = (runtime / "bus").string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::ofstream(empty / "bus") << "not a socket";

    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"named by the session",
         {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/x"}, {"XDG_RUNTIME_DIR", runtime.path().string()}},
         "unix:path=/run/x"},
        {"the runtime folder's", {{"XDG_RUNTIME_DIR", runtime.path().string()}}, "unix:path=" + path},
        {"an empty name falls through",
         {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", runtime.path().string()}},
         "unix:path=" + path},
        {"no socket in the runtime folder", {{"XDG_RUNTIME_DIR", empty.path().string()}}, std::nullopt},
        {"a relative runtime folder", {{"XDG_RUNTIME_DIR", "run/user"}}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        for (const bool secure : {false, true}) {
            EXPECT_EQ(platform::SessionBus::address(environmentOf(c.variables, secure)), c.expected)
                << c.name << (secure ? ", secure start" : "");
        }
    }
}

// Installed set-group-ID, the app is in secure-execution mode for its whole life, in which
// libdbus ignores the session's variables; the session bus is still reached, by its address.
TEST(SessionBus, ASetGroupIDProgramReachesTheSessionsBus) {
    ASSERT_TRUE(PrivateBus::installed()) << "dbus-daemon is not installed";
    TempDir folder;
    std::string why;
    const auto copy = SetGroupIDCopy::make(QUILLMAR_TEST_SESSION_BUS_PROBE, folder.path(), &why);
    if (!copy) GTEST_SKIP() << why;
    const PrivateBus bus(folder / "bus", folder / "bus.log");
    ASSERT_FALSE(bus.address().empty()) << bus.log();

    const auto output = folder / "output";
    ChildProcess probe(copy->program, {}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, output);
    ASSERT_EQ(probe.waitForExit(60s), 0) << readFile(output);
    const auto text = readFile(output);
    if (text.find("secure=0") != std::string::npos)
        GTEST_SKIP() << "the machine ignores the set-group-ID bit here (a nosuid mount or no_new_privs)";
    EXPECT_NE(text.find("secure=1\nours=1\nfor-qt=1\nqt=1\n"), std::string::npos)
        << text << "(Qt's own session bus is the one made for it)";
}

}  // namespace
}  // namespace quillmar::testing
