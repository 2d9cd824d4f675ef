/*
 * Exercises the checks an installer makes on its surroundings: which privileged processes run,
 * whether the recovery job is in place, which staged files may go, and whether the daemon answers
 * in good health. Most tests ask an assembly built over a sandbox, whose process table, program
 * runner, daemon socket and sleeps are fakes a test fills first and inspects afterwards. The
 * process listing and the socket probe are also run for real, against this process's own entry, a
 * zombie child and a listener thread. Real files below the sandbox root supply the modes, owners
 * and links that the checks read.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "daemon/update/ProcProcessListing.h"
#include "daemon/update/UnixDaemonSocketProbe.h"
#include "tests/daemon/update/UpdateSandbox.h"
#include "tests/support/Eventually.h"

namespace quillmar::testing {
namespace {

using update::UpdateDaemonHealth;
using Health = UpdateDaemonHealth::InstallationDaemonHealth;

// The sandbox is declared before the assembly because the assembly is built from it during member
// initialisation; swapping the two would use a sandbox that does not exist yet.
class ProbeTest : public ::testing::Test {
protected:
    // The table uses this process's effective uid as the privileged one, so the tests need not run
    // as root. Each row differs from a match in one respect: own pid, another user, or an
    // unrelated program.
    void SetUp() override {
        const uid_t root = ::geteuid();
        sandbox.processes->processes = {
            {::getpid(), root, "/usr/local/quillmar/quillmar-node --update-installer-runner /usr/sbin/installer"},
            {200, root, "/usr/local/quillmar/quillmar-node --update-installer-runner"},
            {201, root, "/usr/sbin/installer -pkg /Library/Application Support/Quillmar/Updates/Q.pkg -target /"},
            {202, root + 1, "/usr/local/quillmar/quillmar-node"},
            {203, root, "/usr/bin/some-daemon"},
            {204, root, "/Library/PrivilegedHelperTools/com.quillmar.update-recovery --update-recovery-actor"},
        };
    }

    UpdateSandbox sandbox;
    std::unique_ptr<update::UpdateInstallerAssembly> assembly = sandbox.assembly();
};

TEST_F(ProbeTest, RootProcessByPid) {
    // Pids 0 and 1 must be refused before the process table is asked, which the lookup counter
    // below confirms. The later calls do reach the table.
    EXPECT_FALSE(assembly->probes().rootProcessIsActive(pid_t{0}));
    EXPECT_FALSE(assembly->probes().rootProcessIsActive(pid_t{1}));
    EXPECT_EQ(sandbox.processes->lookups, 0) << "looked up a pid that can never be ours";
    EXPECT_TRUE(assembly->probes().rootProcessIsActive(pid_t{200}));
    EXPECT_TRUE(assembly->probes().rootProcessIsActive(pid_t{204}));
    EXPECT_FALSE(assembly->probes().rootProcessIsActive(pid_t{202})) << "not the privileged user";
    EXPECT_FALSE(assembly->probes().rootProcessIsActive(pid_t{203})) << "neither program";
    EXPECT_FALSE(assembly->probes().rootProcessIsActive(pid_t{999}));
    EXPECT_FALSE(assembly->probes().rootProcessIsActive(::getpid())) << "the probing process counted itself";
}

// Every fragment has to occur in the command line of one and the same process. Pid 200 holds the
// runner flag and pid 201 the installer path, but just the probing process holds both, and it does
// not count, so asking for the pair gives false.
TEST_F(ProbeTest, RootProcessByCommandLine) {
    EXPECT_TRUE(assembly->probes().rootProcessIsActive(std::vector<std::string>{"/usr/sbin/installer", "-pkg"}));
    EXPECT_TRUE(assembly->probes().rootProcessIsActive(std::vector<std::string>{"--update-installer-runner"}));
    EXPECT_FALSE(assembly->probes().rootProcessIsActive(
        std::vector<std::string>{"--update-installer-runner", "/usr/sbin/installer"}))
        << "only the probing process itself matches";
    // With no fragments there is nothing left to fail, so another privileged process is enough for
    // a match. Once the table holds this process alone, the same question gives false.
    EXPECT_TRUE(assembly->probes().rootProcessIsActive(std::vector<std::string>{}));
    sandbox.processes->processes = {{::getpid(), ::geteuid(), "x"}};
    EXPECT_FALSE(assembly->probes().rootProcessIsActive(std::vector<std::string>{}));
}

// Reads the real /proc, so the test binary's path has to contain the name searched for below.
TEST(ProcProcessListing, FindsThisProcess) {
    update::ProcProcessListing listing;
    auto self = listing.process(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->uid, ::getuid());
    EXPECT_NE(self->commandLine.find("daemon_update_tests"), std::string::npos) << self->commandLine;
    auto all = listing.allProcesses();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const auto& p) { return p.pid == ::getpid(); }));
}

TEST(ProcProcessListing, AProcessThatExitedButIsNotYetReapedIsNotListed) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit ends the child without running the exit handlers or flushing the buffers it inherited
    // from the test process, which would otherwise repeat the parent's output.
    if (child == 0) ::_exit(0);
    // Not waited for yet: the child stays in the table as a zombie until it is reaped.
    const auto stat = "/proc/" + std::to_string(child) + "/stat";
    std::string line;
    // In /proc/<pid>/stat the state letter follows the command name in parentheses, so ") Z "
    // marks a zombie. The last line read is kept outside the lambda for the assertion further
    // down.
    eventually([&] {
        std::ifstream in(stat);
        std::getline(in, line);
        return line.find(") Z ") != std::string::npos;
    });
    // Both answers are taken while the child is still a zombie and judged after waitpid. Asserting
    // earlier could return from the test with the child unreaped.
    update::ProcProcessListing listing;
    const bool listed = listing.process(child).has_value();
    const auto all = listing.allProcesses();
    const bool inAll = std::any_of(all.begin(), all.end(), [&](const auto& p) { return p.pid == child; });
    ::waitpid(child, nullptr, 0);
    // Shows that the zombie state was really reached; without it the two expectations below could
    // pass for a child that was never observed in that state.
    ASSERT_NE(line.find(") Z "), std::string::npos) << line;
    EXPECT_FALSE(listed);
    EXPECT_FALSE(inAll);
}

// Starts from a state in which the recovery actor is ready, then spoils one condition at a time
// and restores it before the next, so each refusal has a single cause.
TEST_F(ProbeTest, RecoveryActorReadiness) {
    const auto actor = sandbox.path("/Library/PrivilegedHelperTools/com.quillmar.update-recovery");
    const auto plist = sandbox.path("/Library/LaunchDaemons/com.quillmar.update-recovery.plist");
    sandbox.makeDaemonProgram(actor, "x");
    std::filesystem::create_directories(plist.parent_path());
    std::ofstream(plist) << "<plist/>";
    ::chmod(plist.c_str(), 0644);
    // The route captures this by reference, so changing it later changes the exit status of the
    // next launchctl call without a new route.
    int loaded = 0;
    sandbox.runner->route("/bin/launchctl", [&](const platform::ProcessRequest& request) {
        EXPECT_EQ(request.arguments, (std::vector<std::string>{"print", "system/com.quillmar.update-recovery"}));
        return RoutingProcessRunner::exited(loaded);
    });
    EXPECT_TRUE(assembly->probes().recoveryActorIsReady());

    // A non-zero exit from "launchctl print" means the job is not known to launchd, even though
    // program and plist are still in order.
    loaded = 113;
    EXPECT_FALSE(assembly->probes().recoveryActorIsReady()) << "job not loaded";
    loaded = 0;

    ::chmod(plist.c_str(), 0664);
    EXPECT_FALSE(assembly->probes().recoveryActorIsReady()) << "group-writable job definition";
    ::chmod(plist.c_str(), 0644);

    // A second assembly over the same sandbox sees the same files and the same launchctl answer;
    // the effective uid is the one thing that differs.
    auto notPrivileged =
        sandbox.assembly({}, [](auto& environment) { environment.effectiveUID = [] { return 12345u; }; });
    EXPECT_FALSE(notPrivileged->probes().recoveryActorIsReady());

    // The signature file moves along with the program, so the link leads to a program that still
    // has its signature beside it. What is refused is the link itself.
    std::filesystem::rename(actor, actor.string() + "-real");
    std::filesystem::rename(actor.string() + ".qmsig", actor.string() + "-real.qmsig");
    std::filesystem::create_symlink(actor.string() + "-real", actor);
    EXPECT_FALSE(assembly->probes().recoveryActorIsReady()) << "actor program is a link";
}

// A package is removed when its path really lies in the Updates folder, and its signature file
// goes with it. The retired recovery program is removed even by calls whose own package is left
// alone.
TEST_F(ProbeTest, CleanupTouchesOnlyStagedPackages) {
    const auto staged = sandbox.path("/Library/Application Support/Quillmar/Updates/Quillmar-A.pkg");
    const auto recovery = sandbox.path("/Library/Application Support/Quillmar/RecoveryPackages/Quillmar-B.pkg");
    const auto tmp = sandbox.path("/tmp/Quillmar-C.pkg");
    const auto retired = sandbox.path("/Library/PrivilegedHelperTools/com.quillmar.update-recovery.previous");
    for (const auto& file : {staged, recovery, tmp, retired, std::filesystem::path(staged.string() + ".qmsig")}) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }
    assembly->probes().cleanupStagedPackages(recovery);
    assembly->probes().cleanupStagedPackages(tmp);
    // This path begins with the Updates folder as text but leads to RecoveryPackages through "..".
    // A plain prefix comparison would delete the recovery package here.
    assembly->probes().cleanupStagedPackages(
        sandbox.path("/Library/Application Support/Quillmar/Updates/../RecoveryPackages/Quillmar-B.pkg"));
    EXPECT_TRUE(std::filesystem::exists(recovery));
    EXPECT_TRUE(std::filesystem::exists(tmp));
    EXPECT_FALSE(std::filesystem::exists(retired));

    // Put back because the earlier calls already removed it, so the next check shows that a call
    // with a staged package removes it too.
    std::ofstream(retired) << "x";
    assembly->probes().cleanupStagedPackages(staged);
    EXPECT_FALSE(std::filesystem::exists(staged));
    EXPECT_FALSE(std::filesystem::exists(staged.string() + ".qmsig"));
    EXPECT_FALSE(std::filesystem::exists(retired));
    // Having no package to clean up is a valid call and must return without throwing.
    assembly->probes().cleanupStagedPackages(std::nullopt);
}

// Starts from two good replies and damages one field at a time. The two boolean fields are false
// in the good replies, so it is their presence and type that count, not their value.
TEST(DaemonHealthVerdict, JudgesOnlyTheShapeOfBothReplies) {
    const nlohmann::json profile = {
        {"status", "ok"}, {"schema_version", "quillmar_hardware_profile.v2"}, {"supports_battery_smc_control", false}};
    const nlohmann::json policy = {{"status", "ok"}, {"system_sleep_disabled_by_quillmar", false}};
    EXPECT_EQ(UpdateDaemonHealth::installationDaemonHealth(profile, policy), Health::healthy);

    // Works on its own copy of the object, so the good replies stay intact between cases. A null
    // value removes the key instead of storing null, which is how a missing field is produced.
    auto with = [](nlohmann::json object, const char* key, nlohmann::json value) {
        if (value.is_null())
            object.erase(key);
        else
            object[key] = value;
        return object;
    };
    EXPECT_EQ(UpdateDaemonHealth::installationDaemonHealth(profile, with(policy, "status", "error")),
              Health::unhealthy);
    EXPECT_EQ(UpdateDaemonHealth::installationDaemonHealth(profile, with(policy, "status", "partial")),
              Health::unhealthy);
    EXPECT_EQ(UpdateDaemonHealth::installationDaemonHealth(nlohmann::json::object(), policy), Health::unhealthy);
    EXPECT_EQ(UpdateDaemonHealth::installationDaemonHealth(
                  with(profile, "schema_version", "quillmar_power_policy_state.v1"), policy),
              Health::unhealthy);
    // The number 1 is not a JSON boolean, so it is refused although it would convert to true.
    EXPECT_EQ(UpdateDaemonHealth::installationDaemonHealth(with(profile, "supports_battery_smc_control", 1), policy),
              Health::unhealthy);
    EXPECT_EQ(UpdateDaemonHealth::installationDaemonHealth(profile,
                                                           with(policy, "system_sleep_disabled_by_quillmar", nullptr)),
              Health::unhealthy);
}

TEST(DaemonHealthVerdict, RequestTimeOuts) {
    const std::pair<double, int> rows[] = {{0.4, 1}, {45, 30}, {2, 2}, {2.1, 3}, {0, 1}, {-5, 1}, {30, 30}};
    for (auto [given, sent] : rows) EXPECT_EQ(UpdateDaemonHealth::daemonRequestSeconds(given), sent) << given;
}

// A command counts as healthy when the reply parses as an object whose "status" is the string
// "ok". An empty reply, an array, a numeric status and plain text all come back as false, not as
// an exception.
TEST_F(ProbeTest, DaemonCommandReplies) {
    const std::pair<const char*, bool> rows[] = {{R"({"status":"ok"})", true},
                                                 {R"({"status":"error"})", false},
                                                 {R"({"status":1})", false},
                                                 {"", false},
                                                 {"[1]", false},
                                                 {"not json", false}};
    for (auto [reply, healthy] : rows) {
        sandbox.daemonSocket->replies[R"({"cmd":"reset_to_vanilla"})"] = reply;
        EXPECT_EQ(assembly->health().daemonCommandIsHealthy(R"({"cmd":"reset_to_vanilla"})", 0.4), healthy) << reply;
    }
    // The 0.4 seconds asked for above reach the socket as one whole second.
    EXPECT_EQ(sandbox.daemonSocket->timeouts.back(), std::chrono::seconds(1));
}

// A listener on a real socket that answers each connection with one reply.
class SocketServer {
public:
    // Binds and listens before the thread starts, so a client may connect as soon as the
    // constructor returns. The thread serves a single connection and then ends.
    SocketServer(const std::filesystem::path& path, std::string reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed above and one byte is held back, so the path stays terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        std::filesystem::create_directories(path.parent_path());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        thread_ = std::thread([this] {
            // Also returns, with an error, when the destructor shuts the listening socket down
            // before a client has come; the thread then ends without a reply.
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            char buffer[4096];
            ssize_t got;
            // Reads until end of file, so the reply goes out after the client has closed its
            // sending side. A client that kept that side open would wait for an answer that does
            // not come.
            while ((got = ::read(client, buffer, sizeof buffer)) > 0)
                received.append(buffer, static_cast<std::size_t>(got));
            // The client may have given up and closed: that is an error here, not a SIGPIPE.
            [[maybe_unused]] auto ignored = ::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(client);
        });
    }
    ~SocketServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // The thread uses this object's members, so it must have ended before they are destroyed.
        thread_.join();
    }
    // What the one client sent; read once the server is gone.
    std::string received;

private:
    int fd_ = -1;
    std::string reply_;
    std::thread thread_;
};

TEST_F(ProbeTest, SocketRequestsGoOnlyToTheDaemonsUser) {
    const auto socketPath = sandbox.path("/tmp/quillmar_daemon.sock");
    update::UnixDaemonSocketProbe probe;
    {
        SocketServer server(socketPath, R"({"status":"ok"})");
        // The last argument is the uid expected at the other end. The listener runs in this
        // process, so its own effective uid is the right one here and the next uid is a mismatch
        // below.
        auto reply = probe.exchange(socketPath, R"({"cmd":"get_status"})", std::chrono::seconds(2), ::geteuid());
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, R"({"status":"ok"})");
        EXPECT_EQ(server.received, R"({"cmd":"get_status"})");
    }
    // Closing a Unix socket leaves its file behind, and binding to an existing path fails, so it
    // is removed before the second server.
    std::filesystem::remove(socketPath);
    {
        SocketServer server(socketPath, R"({"status":"ok"})");
        EXPECT_FALSE(
            probe.exchange(socketPath, R"({"cmd":"reset_to_vanilla"})", std::chrono::seconds(2), ::geteuid() + 1));
    }
    EXPECT_FALSE(probe.exchange(sandbox.path("/tmp/absent.sock"), "{}", std::chrono::seconds(1), ::geteuid()));
}

// The socket file must exist and have the expected mode, group and owner. Each refusal changes one
// of these; for group and owner it is the expectation that shifts by one, since the file's own ids
// stay as they are.
TEST_F(ProbeTest, TrustedSocketFile) {
    const auto socketPath = sandbox.path("/tmp/quillmar_daemon.sock");
    EXPECT_FALSE(assembly->health().trustedDaemonSocketExists());
    SocketServer server(socketPath, "");
    ::chmod(socketPath.c_str(), 0660);
    EXPECT_TRUE(assembly->health().trustedDaemonSocketExists());
    ::chmod(socketPath.c_str(), 0666);
    EXPECT_FALSE(assembly->health().trustedDaemonSocketExists());
    ::chmod(socketPath.c_str(), 0660);
    auto otherGroup = sandbox.assembly({}, [](auto& environment) { environment.sharedReadGID += 1; });
    EXPECT_FALSE(otherGroup->health().trustedDaemonSocketExists());
    auto otherOwner = sandbox.assembly({}, [](auto& environment) { environment.privilegedUID += 1; });
    EXPECT_FALSE(otherOwner->health().trustedDaemonSocketExists());
    // Let the server's thread end.
    update::UnixDaemonSocketProbe().exchange(socketPath, "", std::chrono::seconds(1), ::geteuid());
}

// A round checks the socket file and launchd's report before it sends anything. The requests go to
// the fake daemon socket, so the real listener further down serves to put a socket file in place.
TEST_F(ProbeTest, WaitingForAHealthyDaemon) {
    const auto socketPath = sandbox.path("/tmp/quillmar_daemon.sock");
    // Captured by reference by the route, so the job's reported state can change between calls.
    std::string launchd = "state = waiting";
    sandbox.runner->route("/bin/launchctl", [&](const platform::ProcessRequest& request) {
        EXPECT_EQ(request.arguments, (std::vector<std::string>{"print", "system/com.quillmar.node"}));
        return RoutingProcessRunner::exited(0, "system/com.quillmar.node = {\n\t" + launchd + "\n}\n");
    });
    sandbox.daemonSocket->replies[R"({"cmd":"get_hardware_profile"})"] =
        R"({"status":"ok","schema_version":"quillmar_hardware_profile.v2","supports_battery_smc_control":true})";
    sandbox.daemonSocket->replies[R"({"cmd":"get_power_policy_state"})"] =
        R"({"status":"ok","system_sleep_disabled_by_quillmar":false})";

    // No socket and a job that is not running: one round, one sleep, no request.
    EXPECT_FALSE(assembly->health().waitForDaemonHealth(0));
    // A limit of 0 still gives one full round, so a daemon that is already up can be recognised
    // without waiting.
    EXPECT_EQ(*sandbox.sleeps, std::vector<double>{1.0});
    EXPECT_TRUE(sandbox.daemonSocket->requests.empty());

    SocketServer server(socketPath, "");
    ::chmod(socketPath.c_str(), 0660);
    sandbox.sleeps->clear();
    EXPECT_FALSE(assembly->health().waitForDaemonHealth(3)) << "launchd does not report the job running";
    EXPECT_EQ(sandbox.sleeps->size(), 3u);
    EXPECT_TRUE(sandbox.daemonSocket->requests.empty());

    launchd = "state = running";
    sandbox.sleeps->clear();
    // The first round succeeds, so none of the 45 seconds is spent. Both questions are asked, the
    // hardware profile first.
    EXPECT_TRUE(assembly->health().waitForDaemonHealth(45));
    EXPECT_TRUE(sandbox.sleeps->empty());
    EXPECT_EQ(sandbox.daemonSocket->requests,
              (std::vector<std::string>{R"({"cmd":"get_hardware_profile"})", R"({"cmd":"get_power_policy_state"})"}));

    ::chmod(socketPath.c_str(), 0666);
    EXPECT_FALSE(assembly->health().waitForDaemonHealth(0)) << "socket with the wrong mode";
    update::UnixDaemonSocketProbe().exchange(socketPath, "", std::chrono::seconds(1), ::geteuid());
}

}  // namespace
}  // namespace quillmar::testing
