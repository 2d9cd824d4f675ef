// What a program set-group-ID to the socket's group does first, started for real as another
// user: a connector keeps the group for the daemon's socket, the program gives it up for good.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/security/PeerCredentials.h"
#include "platform/security/UniqueFd.h"
#include "tests/support/SetGroupIDCopy.h"
#include "tests/support/SwitchableUser.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using platform::UniqueFd;

// Splits each line at its first '=', so a value may hold more of them. A line without one is
// dropped, and a repeated name keeps its last value.
std::map<std::string, std::string> linesOf(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// Root listens on the socket and forks two children that become the user: a sibling to be looked
// at and the probe. The probe's printed lines and the credentials seen on the socket are then
// judged together at the end.
TEST(DaemonConnector, ASetGroupIDProgramKeepsItsGroupForTheSocketAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a program as another user needs root";
    const auto user = SwitchableUser::nobody();
    if (!user) GTEST_SKIP() << "this machine has no \"nobody\" to start the program as";
    TempDir folder;
    std::string why;
    const auto copy = SetGroupIDCopy::make(QUILLMAR_TEST_CONNECTOR_PROBE, folder.path(), &why, user->gid);
    if (!copy) GTEST_SKIP() << why;

    // The daemon's socket: root's, open to the program's group alone.
    const auto socketPath = folder / "daemon.sock";
    const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    // Set on the listener, the option passes to the accepted socket, so the writer's credentials
    // come with the bytes even if they were written before the accept.
    ASSERT_EQ(::setsockopt(listener.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    ASSERT_EQ(::chown(socketPath.c_str(), 0, copy->group), 0);
    // Connecting needs write permission on the socket file, so a process of the user that has
    // given the group up gets EACCES.
    ASSERT_EQ(::chmod(socketPath.c_str(), 0660), 0);
    // A folder of the user's own, and another process of the user's (a program it runs).
    const auto home = folder / "home";
    std::filesystem::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), user->uid, user->gid), 0);
    // The probe looks at it only once it runs as the user, or it would see root's process.
    int settled[2];
    // Nothing is written to this pipe. The parent's read returns 0 once the last write end is
    // closed, which is why the parent closes its own copy first.
    ASSERT_EQ(::pipe2(settled, O_CLOEXEC), 0);
    const pid_t sibling = ::fork();
    ASSERT_GE(sibling, 0);
    if (sibling == 0) {
        ::close(settled[0]);
        // Changing ids clears the dumpable flag, and root then owns the process's /proc entries.
        // The flag is therefore set again after the switch, and the pipe closed only after that.
        if (!user->become()) ::_exit(126);
        ::prctl(PR_SET_DUMPABLE, 1);
        ::close(settled[1]);
        ::pause();
        ::_exit(0);
    }
    ::close(settled[1]);
    char none;
    ASSERT_EQ(::read(settled[0], &none, 1), 0) << "the sibling never settled";
    ::close(settled[0]);

    int out[2];
    // Made after the sibling was forked, so the sibling holds no write end. Otherwise the read
    // loop below would wait for an end of file that cannot come while the sibling is paused.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t probe = ::fork();
    ASSERT_GE(probe, 0);
    if (probe == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        if (!user->become()) ::_exit(126);
        const std::string program = copy->program.string();
        const std::string siblingPid = std::to_string(sibling);
        const char* argv[] = {program.c_str(), socketPath.c_str(), home.c_str(), siblingPid.c_str(), nullptr};
        const char* envp[] = {"PATH=/usr/bin:/bin", nullptr};
        ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
        ::_exit(127);
    }
    ::close(out[1]);

    // The connection the probe greets: made by its connector, with the group; written by the
    // probe itself, without it.
    pollfd incoming{listener.get(), POLLIN, 0};
    // The probe's direct attempt is refused by the file's mode and never queues, so the connection
    // that arrives is the connector's.
    ASSERT_EQ(::poll(&incoming, 1, 60'000), 1) << "the probe never connected";
    const UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // SO_PEERCRED names the process that connected, fixed at that moment, while receiveFromWriter
    // gives the one that sent the bytes. The two differ when a connection is handed from one
    // process to another.
    ucred connecting{};
    socklen_t length = sizeof connecting;
    ASSERT_EQ(::getsockopt(accepted.get(), SOL_SOCKET, SO_PEERCRED, &connecting, &length), 0);
    char bytes[8];
    std::optional<platform::PeerCredentials> writer;
    ASSERT_EQ(platform::PeerCredentials::receiveFromWriter(accepted.get(), bytes, sizeof bytes, writer), 4);
    ASSERT_TRUE(writer);

    int status = 0;
    // Waiting before reading works because the probe's few lines fit in the pipe's buffer; much
    // longer output would block the probe before it could exit.
    ASSERT_EQ(::waitpid(probe, &status, 0), probe);
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = ::read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(got));
    ::close(out[0]);
    ::kill(sibling, SIGKILL);
    ::waitpid(sibling, nullptr, 0);
    ASSERT_EQ(status, 0) << text;

    auto said = linesOf(text);
    if (said["secure"] == "0")
        GTEST_SKIP() << "the machine ignores the set-group-ID bit here (a nosuid mount or no_new_privs)";
    const std::string own = std::to_string(user->gid);
    const std::string group = std::to_string(copy->group);
    // The order is real, effective, saved. With user group 65534 and program group 1234 this reads
    // "65534,1234,1234", as execve changes only the last two.
    EXPECT_EQ(said["groups-before"], own + "," + group + "," + group) << text;
    EXPECT_EQ(said["file-group-before"], group) << "what the user's files got from a program that kept the group";
    // Linux compares group ids as well as user ids before it lets one process follow another's
    // descriptors in /proc, so the extra group alone makes this fail until it is given up.
    EXPECT_EQ(said["sees-fds-before"], "0") << "what kept the in-use check blind";
    EXPECT_EQ(said["groups-after"], own + "," + own + "," + own) << "every group id given up";
    EXPECT_EQ(said["dumpable"], "0") << "still out of its user's reach";
    EXPECT_EQ(said["file-group-after"], own);
    EXPECT_EQ(said["sees-fds-after"], "1");
    EXPECT_EQ(said["direct"], std::strerror(EACCES)) << "the program itself no longer opens the socket";
    EXPECT_EQ(said["through-connector"], "ok");
    EXPECT_EQ(connecting.gid, copy->group) << "the connector connected with the group";
    // The connector works in a process of its own, which is how the group can outlive the probe's
    // giving it up.
    EXPECT_NE(connecting.pid, probe);
    EXPECT_EQ(writer->pid, probe) << "the program wrote";
    EXPECT_EQ(writer->gid, user->gid);
}

}  // namespace
}  // namespace quillmar::testing
