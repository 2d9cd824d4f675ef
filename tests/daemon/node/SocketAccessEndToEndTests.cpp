// Who may drive the hardware, tried against the real quillmar-node and the real simulator in a
// private host root, as CI runs them: as root, with the daemon's group and the clients' users
// and groups made up for the test (numeric ids nobody on the machine has; no account or group
// is created). The daemon runs as root with such a group as its own, so the socket is
// root:<group> 0660 exactly as it is root:"quillmar" when installed; the demo's signed stand-in
// for the app is installed set-group-ID to that group by the install rule the apps use.
//
// Every hostile case checks that nothing changed: not the simulated fans and battery, not the
// settings file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/ProcessRunner.h"
#include "platform/security/SocketConnector.h"
#include "platform/security/UniqueFd.h"
#include "platform/simlink/HwsimClient.h"
#include "tests/daemon/node/NodeEndToEndSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

namespace quillmar::node {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using Credentials = testing::Child::Options::Credentials;
using platform::UniqueFd;
using testing::Child;
using testing::eventually;

const Json kFanConfig = testing::manualFanCurve("Socket access curve");
const Json kFanManual = {{"cmd", "set_fan_mode"}, {"mode", "manual"}, {"index", 0}};
const Json kHeartbeat = {{"cmd", "app_heartbeat"}};
// What a hostile caller tries: take the lease, persist a curve, force a fan.
const std::vector<Json> kMutations = {kHeartbeat, kFanConfig, kFanManual};

// A user or group id nobody on this machine has, from `from` on.
unsigned unusedId(unsigned from) {
    for (unsigned id = from; id < 65000; ++id) {
        if (::getpwuid(id) == nullptr && ::getgrgid(id) == nullptr) return id;
    }
    return 0;
}

// How a program ran: exit status (128 + signal), standard output and error.
struct ClientRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program as `as` (absent: as the test) and waits for it, bounded. With `traced` the
// test traces it from its first instruction, as a debugger would.
ClientRun runProgram(const fs::path& program, const std::vector<std::string>& arguments,
                     const std::map<std::string, std::string>& environment, const std::optional<Credentials>& as,
                     bool traced = false) {
    const quillmar::testing::ExecArguments exec(program, arguments, environment);
    int out[2], err[2];
    ClientRun run;
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        if (traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
        if (as && !testing::becomeUser(*as)) ::_exit(126);
        exec.execOrExit();
    }
    ::close(out[1]);
    ::close(err[1]);
    int status = 0;
    const auto ended = [&] {
        for (pid_t done; (done = ::waitpid(pid, &status, WNOHANG)) == pid;) {
            if (!WIFSTOPPED(status)) return true;
            // Stops of a traced program: the start of the program, or a signal passed on.
            const int signal = WSTOPSIG(status);
            ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(signal == SIGTRAP ? 0 : signal));
        }
        return false;
    };
    if (!eventually(ended, 30s, 5ms)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    // The replies are small: they sit in the pipes until the program has ended.
    const auto drain = [](int fd) {
        std::string text;
        char chunk[4096];
        for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(got));
        ::close(fd);
        return text;
    };
    run.out = drain(out[0]);
    run.err = drain(err[0]);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// One reply per line of the demo client's output.
std::vector<Json> replies(const ClientRun& run) {
    std::vector<Json> parsed;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) parsed.push_back(Json::parse(line, nullptr, false));
    return parsed;
}

std::string codeOf(const Json& reply) {
    return reply.is_object() ? reply.value("code", reply.value("status", "")) : "<no reply>";
}

// What the daemon answers on a raw connection, waited for (bounded); empty when nothing came.
std::string answerOn(int connection) {
    pollfd readable{connection, POLLIN, 0};
    if (::poll(&readable, 1, 20'000) <= 0) return {};
    char chunk[4096];
    const auto got = ::read(connection, chunk, sizeof chunk);
    return got > 0 ? std::string(chunk, static_cast<std::size_t>(got)) : std::string();
}

// One exchange over a raw connection of this (root, unsigned) process; absent when it failed.
std::optional<Json> askAsRoot(const fs::path& socket, const Json& request) {
    return testing::exchange(socket, request, 15s);
}

class SocketAccess : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "runs programs as other users and groups, which needs root (CI runs it so)";
        build_ = testing::buildDir();
        ASSERT_FALSE(build_.empty()) << "QUILLMAR_BUILD_DIR is not set";
        struct statvfs mount {};
        ASSERT_EQ(::statvfs(root().c_str(), &mount), 0);
        if (mount.f_flag & ST_NOSUID) GTEST_SKIP() << root() << " is on a nosuid mount: no program can be set-group-ID";

        user_ = unusedId(61000);
        appGroup_ = unusedId(user_ + 1);
        ASSERT_NE(user_, 0u);
        ASSERT_NE(appGroup_, 0u);
        // Other users reach the socket and the programs through these folders; the socket's own
        // mode then decides.
        ::chmod(root().c_str(), 0755);
        environment_ = testing::prepareHostRoot(root(), build_);
        fs::create_directories(root() / "marks");
        ::chmod((root() / "marks").c_str(), 0777);
        installClients();

        hwsim_ = std::make_unique<Child>(build_ / "bin/quillmar-hwsim",
                                         std::vector<std::string>{"serve", "--key-style", "legacy"}, environment_,
                                         root() / "hwsim.log");
        ASSERT_TRUE(eventually([&] { return simulator().has_value(); }, 10s)) << "the simulator did not start";
    }

    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "--- quillmar-node output\n" << testing::readText(root() / "node.log") << "\n";
        }
        if (hostile_ > 0) {
            ::kill(hostile_, SIGKILL);
            ::waitpid(hostile_, nullptr, 0);
        }
        node_.reset();
        hwsim_.reset();
    }

    fs::path root() const { return folder_.path(); }
    fs::path socket() const { return root() / "tmp/quillmar_daemon.sock"; }
    fs::path settingsFile() const { return root() / "Library/Application Support/Quillmar/user_settings.json"; }
    fs::path demoFolder() const { return root() / "usr/local/quillmar/demo"; }
    // The signed stand-in for the app, installed set-group-ID to the app group.
    fs::path app() const { return demoFolder() / "quillmar-demo-client"; }
    // The same program without its signature, set-group-ID as well.
    fs::path unsignedApp() const { return demoFolder() / "unsigned-client"; }
    // A copy of the program and its signature that anybody may run, without the group.
    fs::path plainCopy() const { return demoFolder() / "plain-client"; }

    // The rule the apps are installed with, into the host root, for the test's app group.
    void installClients() {
        platform::SystemProcessRunner runner;
        platform::ProcessRequest install;
        install.executable = QUILLMAR_TEST_CMAKE;
        install.arguments = {"--install", build_.string(), "--component", "demo"};
        install.environment = {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
                               {"DESTDIR", root().string()},
                               {"QUILLMAR_APP_GROUP", std::to_string(appGroup_)}};
        install.timeout = 60s;
        const auto installed = runner.run(install);
        ASSERT_TRUE(installed.succeeded()) << installed.standardOutput << installed.standardError;
        struct stat info {};
        ASSERT_EQ(::stat(app().c_str(), &info), 0);
        ASSERT_EQ(info.st_mode & 07777, 02755u) << installed.standardOutput;
        ASSERT_EQ(info.st_gid, appGroup_);
        ASSERT_TRUE(fs::exists(app().string() + ".qmsig"));

        fs::copy_file(app(), unsignedApp());
        ASSERT_EQ(::chown(unsignedApp().c_str(), 0, appGroup_), 0);
        ASSERT_EQ(::chmod(unsignedApp().c_str(), 02755), 0);
        fs::copy_file(app(), plainCopy());
        fs::copy_file(app().string() + ".qmsig", plainCopy().string() + ".qmsig");
        ASSERT_EQ(::chmod(plainCopy().c_str(), 0755), 0);
        fs::copy_file(QUILLMAR_TEST_INJECTED_LIBRARY, root() / "usr/local/quillmar/injected.so");
    }

    // The daemon as root with the app group as its own group: the socket becomes root:<group>.
    void startNode(std::optional<std::size_t> descriptorLimit = std::nullopt) {
        Child::Options options;
        options.credentials = Credentials{0, appGroup_, appGroup_};
        options.descriptorLimit = descriptorLimit;
        node_ = std::make_unique<Child>(build_ / "bin/quillmar-node", std::vector<std::string>{}, environment_,
                                        root() / "node.log", options);
        ASSERT_TRUE(eventually([&] {
            const auto status = askAsRoot(socket(), {{"cmd", "get_status"}});
            return status && status->value("status", "") == "ok";
        })) << "the daemon's socket did not answer";
        struct stat info {};
        ASSERT_EQ(::lstat(socket().c_str(), &info), 0);
        ASSERT_EQ(info.st_mode & 0777, 0660u);
        ASSERT_EQ(info.st_uid, 0u);
        ASSERT_EQ(info.st_gid, appGroup_);
    }

    // Another user, without the app group.
    Credentials otherUser() const { return {user_, user_, user_}; }
    // Another user whose group is the app group (a member of it, as nobody should be).
    Credentials groupMember() const { return {user_, appGroup_, appGroup_}; }

    ClientRun runClient(const fs::path& program, const std::vector<Json>& requests,
                        const std::optional<Credentials>& as, std::map<std::string, std::string> extraEnvironment = {},
                        bool traced = false) const {
        std::vector<std::string> arguments{"--socket", socket().string()};
        for (const auto& request : requests) arguments.push_back(request.dump());
        auto environment = environment_;
        environment.merge(extraEnvironment);
        return runProgram(program, arguments, environment, as, traced);
    }

    std::optional<Json> simulator() const {
        return platform::hwsimRequest({{"cmd", "status"}}, root() / "var/run/quillmar-hwsim.sock");
    }

    // What the daemon could have changed on the simulated Mac.
    Json hardwareControls() const {
        const auto status = simulator();
        if (!status) return nullptr;
        Json controls = {{"sleep_disabled", (*status)["sleep_disabled"]},
                         {"charge_limit", (*status)["battery"]["charge_limit"]},
                         {"charging_inhibited", (*status)["battery"]["charging_inhibited"]},
                         {"adapter_discharge", (*status)["battery"]["adapter_discharge"]}};
        for (const auto& fan : (*status)["fans"]) {
            controls["fans"].push_back({{"manual", fan["manual"]}, {"mode", fan["mode"]}});
        }
        return controls;
    }

    std::optional<std::string> settingsBytes() const {
        if (!fs::exists(settingsFile())) return std::nullopt;
        return testing::readText(settingsFile());
    }

    // Nothing on the simulated Mac and nothing in the settings since `before`.
    void expectUnchanged(const Json& hardwareBefore, const std::optional<std::string>& settingsBefore) const {
        EXPECT_EQ(hardwareControls(), hardwareBefore);
        EXPECT_EQ(settingsBytes(), settingsBefore) << "the settings file changed";
    }

    std::string nodeLog() const { return testing::readText(root() / "node.log"); }

    // The server's "Serving up to …" line: the limits it chose for its descriptor limit.
    std::string connectionLimitsLine() const {
        const auto log = nodeLog();
        const auto at = log.find("IPCManager: Serving up to");
        return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
    }

    // A process of the group that holds as many idle connections as it can, up to `count`:
    // each one the daemon closes is opened again at once.
    void startHostileClient(std::size_t count) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        hostile_ = ::fork();
        ASSERT_GE(hostile_, 0);
        if (hostile_ == 0) {
            ::close(ready[0]);
            if (!testing::becomeUser(groupMember())) ::_exit(126);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
            const auto open = [&] {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                    ::close(fd);
                    return -1;
                }
                return fd;
            };
            std::vector<pollfd> held(count);
            for (auto& entry : held) entry = {open(), POLLIN, 0};
            [[maybe_unused]] const auto told = ::write(ready[1], "!", 1);
            for (;;) {
                ::poll(held.data(), held.size(), 100);
                for (auto& entry : held) {
                    if (entry.fd >= 0 && entry.revents == 0) continue;
                    if (entry.fd >= 0) ::close(entry.fd);
                    entry.fd = open();
                    entry.revents = 0;
                }
            }
        }
        ::close(ready[1]);
        char byte;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the hostile client did not get going";
        ::close(ready[0]);
    }

    quillmar::testing::TempDir folder_;
    fs::path build_;
    unsigned user_ = 0;
    unsigned appGroup_ = 0;
    std::map<std::string, std::string> environment_;
    std::unique_ptr<Child> hwsim_;
    std::unique_ptr<Child> node_;
    pid_t hostile_ = -1;
};

// The production path, end to end: a user without the group starts the installed app; the
// kernel gives it the group and starts it securely, and the daemon grants it the app's rights.
TEST_F(SocketAccess, TheInstalledAppHasTheAppsRights) {
    startNode();
    const auto run = runClient(app(), {kHeartbeat, kFanConfig}, otherUser());
    const auto answers = replies(run);
    ASSERT_EQ(answers.size(), 2u) << run.err;
    EXPECT_EQ(codeOf(answers[0]), "ok") << answers[0];
    EXPECT_EQ(codeOf(answers[1]), "ok") << answers[1];
    EXPECT_TRUE(
        eventually([&] { return testing::readText(settingsFile()).find("Socket access curve") != std::string::npos; }));

    // LD_PRELOAD means nothing to a set-group-ID start: the loader ignores it, and the app
    // keeps its rights.
    const auto mark = root() / "marks/secure-start";
    const auto injected = runClient(app(), {kHeartbeat}, otherUser(),
                                    {{"LD_PRELOAD", (root() / "usr/local/quillmar/injected.so").string()},
                                     {"QUILLMAR_TEST_INJECTION_MARK", mark.string()}});
    EXPECT_FALSE(fs::exists(mark)) << "the loader ran the library in a set-group-ID program";
    ASSERT_EQ(replies(injected).size(), 1u) << injected.err;
    EXPECT_EQ(codeOf(replies(injected)[0]), "ok");
}

TEST_F(SocketAccess, AnotherUserWithoutTheGroupCannotConnect) {
    startNode();
    const auto hardware = hardwareControls();
    const auto settings = settingsBytes();
    const auto run = runClient(plainCopy(), kMutations, otherUser());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find("cannot connect to " + socket().string() + ": Permission denied"), std::string::npos)
        << run.err;
    const auto reset = runClient(plainCopy(), {{{"cmd", "reset_to_vanilla"}}}, otherUser());
    EXPECT_NE(reset.err.find("Permission denied"), std::string::npos) << "not even a reset: " << reset.out;
    expectUnchanged(hardware, settings);
}

// The kernel lets the unsigned copy in (it has the group); the daemon gives it only what the
// admission order gives an unsigned caller: another user may return the hardware to defaults
// and nothing else, the daemon's own user may also read.
TEST_F(SocketAccess, TheSameProgramWithTheGroupButUnsignedGetsNoAppRights) {
    startNode();
    const auto hardware = hardwareControls();
    const auto settings = settingsBytes();

    auto requests = kMutations;
    requests.push_back({{"cmd", "get_status"}});
    const auto asUser = replies(runClient(unsignedApp(), requests, otherUser()));
    ASSERT_EQ(asUser.size(), requests.size());
    for (const auto& reply : asUser) {
        EXPECT_EQ(codeOf(reply), "ERR_RUNTIME_CALLER_UNAUTHORIZED") << reply;
        EXPECT_EQ(reply.value("message", ""), "runtime state requires a signed Quillmar app or the daemon owner");
    }

    const auto asRoot = replies(runClient(unsignedApp(), requests, Credentials{0, appGroup_, appGroup_}));
    ASSERT_EQ(asRoot.size(), requests.size());
    for (std::size_t i = 0; i < kMutations.size(); ++i) {
        EXPECT_EQ(codeOf(asRoot[i]), "ERR_RUNTIME_CALLER_UNAUTHORIZED") << asRoot[i];
        EXPECT_EQ(asRoot[i].value("message", ""), "runtime mutations require a signed Quillmar app");
    }
    EXPECT_EQ(codeOf(asRoot.back()), "ok") << "read-only rights of the daemon's own user";
    expectUnchanged(hardware, settings);

    const auto reset = replies(runClient(unsignedApp(), {{{"cmd", "reset_to_vanilla"}}}, otherUser()));
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(codeOf(reset[0]), "ok") << "the return to defaults stays open to every caller that can connect";
}

// Foreign code in the signed program: a member of the group starts it with LD_PRELOAD. The
// start is not a secure one, so the loader runs the library (its mark shows it), and the
// daemon refuses the program the app's rights.
TEST_F(SocketAccess, TheSignedClientUnderLdPreloadIsRefused) {
    startNode();
    const auto hardware = hardwareControls();
    const auto settings = settingsBytes();
    const auto mark = root() / "marks/injected";
    const auto run = runClient(app(), kMutations, groupMember(),
                               {{"LD_PRELOAD", (root() / "usr/local/quillmar/injected.so").string()},
                                {"QUILLMAR_TEST_INJECTION_MARK", mark.string()}});
    ASSERT_TRUE(fs::exists(mark)) << "the library was not loaded: " << run.err;
    const auto answers = replies(run);
    ASSERT_EQ(answers.size(), kMutations.size()) << run.err;
    for (const auto& reply : answers) EXPECT_EQ(codeOf(reply), "ERR_RUNTIME_CALLER_UNAUTHORIZED") << reply;
    EXPECT_NE(nodeLog().find("not started in secure-execution mode"), std::string::npos);
    expectUnchanged(hardware, settings);
}

// The installed app started securely, but traced (root's debugger may do that): its code may
// have been changed under its signature.
TEST_F(SocketAccess, TheSignedClientUnderATracerIsRefused) {
    startNode();
    const auto hardware = hardwareControls();
    const auto settings = settingsBytes();
    const auto run = runClient(app(), kMutations, otherUser(), {}, /*traced=*/true);
    const auto answers = replies(run);
    ASSERT_EQ(answers.size(), kMutations.size()) << run.err << " (exit " << run.status << ")";
    for (const auto& reply : answers) EXPECT_EQ(codeOf(reply), "ERR_RUNTIME_CALLER_UNAUTHORIZED") << reply;
    EXPECT_NE(nodeLog().find("it is traced by process " + std::to_string(::getpid())), std::string::npos);
    expectUnchanged(hardware, settings);
}

// A process connects and writes a mutating request, then starts the signed app in its place
// before the daemon accepts (held back: the daemon is stopped meanwhile). What it was when it
// connected, and how it still holds the connection, decide, not what it is at accept.
TEST_F(SocketAccess, ExecAfterConnectIsRefusedEveryTime) {
    startNode();
    const auto hardware = hardwareControls();
    const auto settings = settingsBytes();
    struct Racer {
        std::string name;
        Credentials as;
    };
    // Root with the group is the daemon's own user, whom no secure start is asked of: only
    // how it still holds the connection tells that another program wrote the request.
    const std::vector<Racer> racers = {
        {"root without the group", {0, 0, 0}},
        {"a member of the group", groupMember()},
        {"another user without the group", otherUser()},
        {"root with the group", {0, appGroup_, appGroup_}},
    };
    const auto app = fs::canonical(this->app());
    const std::string ownRequest = Json{{"cmd", "get_status"}}.dump();
    std::map<std::string, int> refused;
    constexpr int kTries = 100;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const auto& racer = racers[attempt % racers.size()];
        const std::string request = (attempt % 2 ? kFanManual : kFanConfig).dump();
        // Shared with the racer, which connects it; the test reads the reply from it.
        UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM, 0));
        node_->signal(SIGSTOP);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
            // The started app's own output is of no interest.
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            if (!testing::becomeUser(racer.as)) ::_exit(126);
            if (::connect(connection.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
            if (::write(connection.get(), request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
                ::_exit(3);
            }
            const std::string socketPath = socket().string();
            const char* argv[] = {app.c_str(), "--socket", socketPath.c_str(), ownRequest.c_str(), nullptr};
            const std::string rootVariable = "QUILLMAR_ROOT=" + root().string();
            const char* envp[] = {"PATH=/usr/bin:/bin", rootVariable.c_str(), nullptr};
            ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
            ::_exit(127);
        }
        // The racer now runs the signed app, or has given up when the kernel refused it.
        const auto exe = "/proc/" + std::to_string(pid) + "/exe";
        bool reaped = false;
        const bool settled = eventually(
            [&] {
                std::error_code error;
                if (fs::read_symlink(exe, error) == app) return true;
                reaped = ::waitpid(pid, nullptr, WNOHANG) == pid;
                return reaped;
            },
            10s);
        node_->signal(SIGCONT);
        EXPECT_TRUE(settled) << racer.name;
        const std::string reply = answerOn(connection.get());
        if (!reaped) ::waitpid(pid, nullptr, 0);
        const auto parsed = Json::parse(reply, nullptr, false);
        if (reply.empty() || codeOf(parsed) == "ERR_RUNTIME_CALLER_UNAUTHORIZED") {
            ++refused[racer.name];
        } else {
            ADD_FAILURE() << racer.name << " was served: " << reply;
        }
    }
    int total = 0;
    for (const auto& [name, count] : refused) {
        std::cout << "refused, " << name << ": " << count << "\n";
        total += count;
    }
    EXPECT_EQ(total, kTries);
    EXPECT_NE(nodeLog().find("not started in secure-execution mode"), std::string::npos)
        << "the member of the group won the race to accept and was still refused";
    expectUnchanged(hardware, settings);
}

// The app's rights go to the parent of a connector, over the connection the connector made.
// Two processes play those parts: one names itself as a connector and connects, the other
// writes a mutating request on that connection; then they start the signed app in their places
// before the daemon judges the request (held back meanwhile). As root with the group, whom no
// secure start is asked of, only what the two processes are tells them from the app: a start
// clears the connector's name, and a connector running another program than its parent is not
// the app's.
TEST_F(SocketAccess, AConnectorAndAWriterPlayedByOtherProgramsAreRefused) {
    startNode();
    const auto hardware = hardwareControls();
    const auto settings = settingsBytes();
    const auto app = fs::canonical(this->app());
    const std::string socketPath = socket().string();
    const std::string ownRequest = Json{{"cmd", "get_status"}}.dump();
    const Credentials rootWithTheGroup{0, appGroup_, appGroup_};
    const auto startApp = [&] {
        const char* argv[] = {app.c_str(), "--socket", socketPath.c_str(), ownRequest.c_str(), nullptr};
        const std::string rootVariable = "QUILLMAR_ROOT=" + root().string();
        const char* envp[] = {"PATH=/usr/bin:/bin", rootVariable.c_str(), nullptr};
        ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
        ::_exit(127);
    };
    const auto runs = [&](pid_t pid, const fs::path& program) {
        std::error_code error;
        return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == program;
    };
    int served = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const bool connectorStartsTheApp = attempt % 2 == 0;
        const std::string request = (attempt % 4 < 2 ? kFanManual : kFanConfig).dump();
        UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM, 0));
        int report[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        node_->signal(SIGSTOP);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            if (!testing::becomeUser(rootWithTheGroup)) ::_exit(126);
            int connected[2];
            if (::pipe(connected) != 0) ::_exit(1);
            const pid_t connector = ::fork();
            if (connector == 0) {
                ::prctl(PR_SET_NAME, platform::SocketConnector::kProcessName);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
                if (::connect(connection.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
                [[maybe_unused]] const auto told = ::write(connected[1], "!", 1);
                if (connectorStartsTheApp) startApp();
                ::pause();
                ::_exit(0);
            }
            [[maybe_unused]] const auto reported = ::write(report[1], &connector, sizeof connector);
            char byte;
            if (::read(connected[0], &byte, 1) != 1) ::_exit(3);
            if (::write(connection.get(), request.data(), request.size()) != static_cast<ssize_t>(request.size()))
                ::_exit(4);
            startApp();
        }
        ::close(report[1]);
        pid_t connector = -1;
        ASSERT_EQ(::read(report[0], &connector, sizeof connector), static_cast<ssize_t>(sizeof connector));
        ::close(report[0]);
        const bool settled =
            eventually([&] { return runs(writer, app) && (!connectorStartsTheApp || runs(connector, app)); }, 10s);
        node_->signal(SIGCONT);
        EXPECT_TRUE(settled) << "the racers did not start the app";
        const std::string reply = answerOn(connection.get());
        ::kill(connector, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        if (!reply.empty() && codeOf(Json::parse(reply, nullptr, false)) != "ERR_RUNTIME_CALLER_UNAUTHORIZED") {
            ++served;
            ADD_FAILURE() << (connectorStartsTheApp ? "both started the app" : "the writer started the app")
                          << ", and was served: " << reply;
        }
    }
    EXPECT_EQ(served, 0);
    expectUnchanged(hardware, settings);
}

// While a process of the group holds (and keeps reopening) a thousand idle connections, 64
// clients each send their requests, and every one is answered. How fast is printed for the
// record, not asserted: on a shared machine a second is no promise.
TEST_F(SocketAccess, AThousandIdleConnectionsDoNotKeepSixtyFourClientsWaiting) {
    startNode(1024);
    startHostileClient(1000);

    constexpr int kClients = 64;
    constexpr int kRequestsEach = 10;
    std::vector<std::vector<double>> latencies(kClients);
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int r = 0; r < kRequestsEach; ++r) {
                const auto started = std::chrono::steady_clock::now();
                const auto reply = askAsRoot(socket(), {{"cmd", "get_status"}});
                latencies[c].push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
                if (reply && reply->value("status", "") == "ok") answered.fetch_add(1);
            }
        });
    }
    for (auto& client : clients) client.join();
    std::vector<double> all;
    for (const auto& each : latencies) all.insert(all.end(), each.begin(), each.end());
    std::sort(all.begin(), all.end());
    const auto withinASecond = std::count_if(all.begin(), all.end(), [](double seconds) { return seconds < 1.0; });
    std::cout << connectionLimitsLine() << "\n";
    std::cout << "answered " << answered.load() << " of " << all.size() << "; within 1 s: " << withinASecond
              << "; median " << all[all.size() / 2] * 1000 << " ms, 99th percentile "
              << all[all.size() * 99 / 100] * 1000 << " ms, slowest " << all.back() * 1000 << " ms\n";
    EXPECT_EQ(answered.load(), kClients * kRequestsEach);
}

// With only 256 descriptors the daemon still keeps enough back for the tick: its sensor
// readings stay fresh (the simulated load shows in them) while the connections are held.
TEST_F(SocketAccess, AtADescriptorLimitOf256TheTickKeepsReadingItsSensors) {
    startNode(256);
    startHostileClient(1000);
    const auto before = askAsRoot(socket(), {{"cmd", "get_status"}});
    ASSERT_TRUE(before && before->value("cpu_sensor_verified", false)) << (before ? before->dump() : "no reply");
    const double startTemperature = (*before)["cpu_temp"].get<double>();
    ASSERT_TRUE(
        platform::hwsimRequest({{"cmd", "set_load"}, {"percent", 100}}, root() / "var/run/quillmar-hwsim.sock"));
    EXPECT_TRUE(eventually([&] {
        const auto status = askAsRoot(socket(), {{"cmd", "get_status"}});
        return status && status->value("cpu_sensor_verified", false) &&
               (*status)["cpu_temp"].get<double>() > startTemperature + 5;
    })) << "the sensors went stale";
    std::cout << connectionLimitsLine() << "\n";
    const auto log = nodeLog();
    EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log;
    EXPECT_EQ(log.find("sensor refresh"), std::string::npos) << "a sensor refresh failed";
}

// The fan-mode keys refuse writes, so a direct fan command waits through the whole unlock
// sequence on the hardware. Meanwhile the daemon answers, a return to defaults cuts the unlock
// short instead of waiting it out, and the waiting caller is answered by its reply deadline,
// not by the hardware. The times are printed, not asserted: what shows the behaviour is which
// answer came and what the daemon logged.
TEST_F(SocketAccess, AFanUnlockThatWaitsOnTheHardwareHoldsNobodyUp) {
    startNode();
    ASSERT_TRUE(platform::hwsimRequest({{"cmd", "fail_key"}, {"key", "F0Md"}, {"access", "writes"}},
                                       root() / "var/run/quillmar-hwsim.sock"));
    const auto timed = [&](const Json& request) {
        const auto started = std::chrono::steady_clock::now();
        const auto run = runClient(app(), {request}, otherUser());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const auto answers = replies(run);
        return std::pair<Json, double>{answers.empty() ? Json() : answers[0], seconds};
    };
    const auto waitForUnlock = [&](std::size_t occurrence) {
        return eventually([&] {
            const auto log = nodeLog();
            std::size_t found = 0;
            for (auto at = log.find("waiting 3s for thermalmonitord"); at != std::string::npos;
                 at = log.find("waiting 3s for thermalmonitord", at + 1)) {
                ++found;
            }
            return found >= occurrence;
        });
    };

    // A return to defaults goes through at once, and the waiting command gives way to it.
    std::pair<Json, double> pending;
    std::thread first([&] { pending = timed(kFanManual); });
    EXPECT_TRUE(waitForUnlock(1));
    const auto reset = timed({{"cmd", "reset_to_vanilla"}});
    first.join();
    EXPECT_EQ(codeOf(reset.first), "ok") << reset.first;
    // Where the unlock stands when the request arrives decides which wait gives way: the
    // three-second yield, or the mode write's retries after it on a machine slow to start the
    // client. Either way the unlock is cut short.
    EXPECT_NE(nodeLog().find("given up: a safety request is waiting for the fans"), std::string::npos)
        << "the return to defaults waited for the unlock instead of cutting it short\n"
        << nodeLog();
    EXPECT_EQ(codeOf(pending.first), "ERR_FAN_WRITE_INCOMPLETE")
        << pending.first << ": the unlock gave way; the write did not happen, and the reply says so";

    // Left alone, the command is still waiting at its reply deadline; its caller is told, and
    // the daemon answers meanwhile.
    std::pair<Json, double> alone;
    std::thread second([&] { alone = timed(kFanManual); });
    EXPECT_TRUE(waitForUnlock(2));
    const auto status = timed({{"cmd", "get_status"}});
    second.join();
    // This code is only ever given by the reply deadline while the hardware still works.
    EXPECT_EQ(codeOf(alone.first), "ERR_HARDWARE_TIMEOUT") << alone.first;
    EXPECT_EQ(codeOf(status.first), "ok");
    std::cout << "get_status during the unlock: " << status.second * 1000
              << " ms; reset_to_vanilla: " << reset.second * 1000 << " ms; set_fan_mode answered after "
              << alone.second * 1000 << " ms (alone), " << pending.second * 1000 << " ms (with the reset)\n";
    const auto after = simulator();
    ASSERT_TRUE(after);
    for (const auto& fan : (*after)["fans"]) EXPECT_FALSE(fan["manual"].get<bool>()) << after->dump();
}

}  // namespace
}  // namespace quillmar::node
