/*
 * Runs the real daemon and its helper programs inside a private folder tree and talks to them as
 * clients do. `prepareHostRoot` must come first: it lays out the folders and tools, and returns
 * the environment that the daemon, the simulator and the demo client are then started with.
 * `Child` owns a forked program from start to kill, `exchange` speaks to a Unix socket directly,
 * and `requestAsApp` goes through the demo client instead. `NodeTest` ties these together for one
 * test, and its teardown order matters because orphans only arrive once their parents are dead.
 */
#include "tests/daemon/node/NodeEndToEndSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/core/ProcessRunner.h"
#include "platform/security/UniqueFd.h"
#include "platform/simlink/HwsimClient.h"
#include "platform/sysinfo/OrphanReaper.h"
#include "tests/support/ChildProcess.h"

namespace quillmar::node::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Json = nlohmann::json;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string seatConsoleUser(const fs::path& root, const std::string& sudoScript) {
    // Only root can give files away, so root picks 65534, while anyone else uses their own ids,
    // for which the `lchown` calls below change nothing and need no privilege.
    const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
    const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
    const passwd* account = ::getpwuid(user);
    if (!account || !account->pw_name) return "no account for uid " + std::to_string(user);
    const auto home = root / "Users" / account->pw_name;
    fs::create_directories(root / "dev");
    fs::create_directories(home);
    std::ofstream(root / "dev/console") << "";
    if (::lchown((root / "dev/console").c_str(), user, group) != 0) return "cannot hand over the console entry";
    if (::lchown(home.c_str(), user, group) != 0) return "cannot hand over the home folder";
    // `usr/bin` is not created here, so `prepareHostRoot` has to have run on this root. Without
    // the folder the write below is silently lost and the `chmod` reports the failure.
    const auto sudo = root / "usr/bin/sudo";
    std::ofstream(sudo) << sudoScript;
    if (::chmod(sudo.c_str(), 0755) != 0) return "cannot make the sudo stand-in runnable";
    return {};
}

std::string plainSudoScript() {
    // For example, `-H -u nobody tool status` loses one word, then two, and runs `tool status`.
    // The order is fixed: `-u` before `-H` would leave `-H` as the command. `exec` keeps the
    // process id, so signals and the exit status belong to the tool itself.
    return "#!/bin/sh\n# sudo -H -u USER COMMAND...\n[ \"$1\" = \"-H\" ] && shift\n"
           "[ \"$1\" = \"-u\" ] && shift 2\nexec \"$@\"\n";
}

std::unique_ptr<Child> startNode(const fs::path& build, const fs::path& root,
                                 const std::map<std::string, std::string>& environment, std::string& failure) {
    auto node = std::make_unique<Child>(build / "bin/quillmar-node", std::vector<std::string>{}, environment,
                                        root / "node.log");
    const auto socket = root / "tmp/quillmar_daemon.sock";
    // Until the daemon listens, `exchange` fails to connect and returns nothing, which simply
    // counts as another try.
    if (!eventually([&] {
            const auto status = exchange(socket, {{"cmd", "get_status"}}, 30s);
            return status && status->value("status", "") == "ok";
        })) {
        // The child is handed back in this case too, so the caller must test `failure`, not the
        // pointer. Success leaves the string untouched, so it has to come in empty.
        failure = "the daemon's socket did not answer";
    }
    return node;
}

Json manualFanCurve(const std::string& presetName, int fanAtZero) {
    // The JSON library turns a brace list of string-keyed pairs into an object and other lists
    // into arrays, so each point is an object inside an array. The empty list needs
    // `Json::array()`, as bare braces would not give an array.
    return {
        {"cmd", "set_fan_config"},
        {"mode", "manual"},
        {"unified", true},
        {"left_points",
         {{{"temp", 0}, {"fan", fanAtZero}},
          {{"temp", 30}, {"fan", 60}},
          {{"temp", 50}, {"fan", 70}},
          {{"temp", 70}, {"fan", 80}},
          {{"temp", 100}, {"fan", 100}}}},
        {"right_points", Json::array()},
        {"preset_name", presetName},
        {"smart_app_preset", false},
    };
}

std::optional<Json> exchange(const fs::path& socket, const Json& request, std::chrono::seconds bound) {
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the last byte is never written, so the path stays terminated.
    // It has to fit in the remaining bytes or it would be cut.
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
    // The limit applies to each blocking send or read, not to their sum: a reply that arrives in
    // pieces gets the full time for each piece.
    timeval limit{static_cast<time_t>(bound.count()), 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const std::string text = request.dump();
    // `MSG_NOSIGNAL` turns a peer that has hung up into an error return; otherwise SIGPIPE could
    // end the whole test process. Closing the write side afterwards marks the end of the request
    // while the reply can still come in.
    if (::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
        return std::nullopt;
    ::shutdown(fd.get(), SHUT_WR);
    std::string reply;
    char chunk[4096];
    // End of stream, an error and a timeout all end the loop. The parse below then decides: a
    // truncated reply is rejected, a complete one is accepted.
    for (ssize_t got; (got = ::read(fd.get(), chunk, sizeof chunk)) > 0;)
        reply.append(chunk, static_cast<std::size_t>(got));
    auto parsed = Json::parse(reply, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
}

Json requestAsApp(const fs::path& build, const fs::path& socket, const std::map<std::string, std::string>& environment,
                  const Json& request, std::chrono::seconds limit) {
    platform::ProcessRequest run;
    run.executable = (build / "bin/quillmar-demo-client").string();
    run.arguments = {"--socket", socket.string(), request.dump()};
    run.environment = environment;
    run.timeout = limit;
    const auto result = platform::SystemProcessRunner().run(run);
    // Every failure becomes an empty object, so callers can use `value()` with a default without
    // checking first.
    if (!result.succeeded()) return Json::object();
    auto reply = Json::parse(result.standardOutput, nullptr, false);
    return reply.is_object() ? reply : Json::object();
}

fs::path buildDir() {
    const char* dir = std::getenv("QUILLMAR_BUILD_DIR");
    return dir && *dir ? fs::path(dir) : fs::path();
}

std::map<std::string, std::string> prepareHostRoot(const fs::path& root, const fs::path& build) {
    for (auto folder :
         {"tmp", "var/run", "var/log", "usr/local/quillmar/trust", "usr/local/quillmar/libexec", "usr/bin", "usr/sbin",
          "bin", "Library/Application Support/Quillmar", "Library/LaunchDaemons"}) {
        fs::create_directories(root / folder);
    }
    const std::vector<std::pair<std::string, std::string>> installed = {
        {"tools/smc", "usr/local/quillmar/smc"},
        {"tools/battery", "usr/local/quillmar/battery"},
        {"tools/pmset", "usr/bin/pmset"},
        {"tools/kernel-tools", "usr/local/quillmar/libexec/kernel-tools"},
        {"tools/system_profiler", "usr/sbin/system_profiler"},
        {"trust/publisher.pub", "usr/local/quillmar/trust/publisher.pub"},
    };
    // Sources are relative to the build and targets to the root, so `tools/pmset` lands in
    // `usr/bin/pmset`. `copy_file` creates no folders, hence the loop above, and it throws when a
    // source is missing.
    for (const auto& [from, to] : installed) {
        fs::copy_file(build / from, root / to, fs::copy_options::overwrite_existing);
    }
    return {{"PATH", "/usr/bin:/bin"}, {"QUILLMAR_ROOT", root.string()}};
}

Leftovers::Leftovers() {
    if (!platform::OrphanReaper::adoptOrphans())
        std::cerr << "what the daemon leaves cannot be taken in: " << std::strerror(errno) << "\n";
}

// Run before the `Child` objects are gone, this could reap their processes, and their destructors
// would then signal ids that are no longer theirs.
void Leftovers::endAll() {
    platform::OrphanReaper::endChildren({}, 2s);
}

void NodeTest::SetUp() {
    build_ = buildDir();
    ASSERT_FALSE(build_.empty()) << "QUILLMAR_BUILD_DIR is not set";
    environment_ = prepareHostRoot(root(), build_);
}

void NodeTest::TearDown() {
    if (HasFailure()) std::cerr << "--- quillmar-node output\n" << nodeLog() << "\n";
    // A stopped simulator would keep the daemon's last waits going.
    if (hwsim_) hwsim_->signal(SIGCONT);
    // Each reset kills and reaps its program before returning, so whatever it leaves behind has
    // already been passed on when `endAll` runs. Both pointers may be null if setup stopped early.
    node_.reset();
    hwsim_.reset();
    leftovers_.endAll();
}

void NodeTest::startNode() {
    std::string failure;
    // The qualifier is needed because the member of the same name hides the free function.
    node_ = testing::startNode(build_, root(), environment_, failure);
    ASSERT_EQ(failure, "");
}

void NodeTest::startSimulator(const std::vector<std::string>& options) {
    std::vector<std::string> arguments{"serve"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    hwsim_ = std::make_unique<Child>(build_ / "bin/quillmar-hwsim", arguments, environment_, root() / "hwsim.log");
    ASSERT_TRUE(eventually([&] { return simulator().has_value(); }, 10s)) << "the simulator did not start";
}

std::string NodeTest::nodeLog() const {
    return readText(root() / "node.log");
}

std::optional<Json> NodeTest::simulator() const {
    return platform::hwsimRequest({{"cmd", "status"}}, simulatorSocket());
}

Json NodeTest::request(const Json& command) const {
    return requestAsApp(build_, socket(), environment_, command, requestTimeout_);
}

bool becomeUser(const Child::Options::Credentials& credentials) {
    // The order is essential: once the user id is given up, the process may no longer change its
    // groups. A failure can leave the switch half done, so a caller should exit, as `Child` does.
    return ::setgroups(0, nullptr) == 0 &&
           ::setresgid(credentials.realGroup, credentials.effectiveGroup, credentials.effectiveGroup) == 0 &&
           ::setresuid(credentials.uid, credentials.uid, credentials.uid) == 0;
}

Child::Child(const fs::path& program, const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& environment, const fs::path& output, const Options& options) {
    // Prepared before the fork, because allocating memory in the child of a multithreaded process
    // can deadlock.
    const quillmar::testing::ExecArguments exec(program, arguments, environment);
    // Appending keeps the output of an earlier start in the same log. This descriptor closes on
    // exec, but the copies made by `dup2` stay open for the program.
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        // Set while the process still has the test's privileges, since raising a hard limit needs
        // them. `_exit` skips the exit handlers and buffered output inherited from the test.
        if (options.descriptorLimit) {
            const rlimit limit{*options.descriptorLimit, *options.descriptorLimit};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
        }
        if (options.credentials && !becomeUser(*options.credentials)) ::_exit(126);
        exec.execOrExit();
    }
    ::close(out);
}

Child::~Child() {
    // A failed fork leaves -1 here, and `kill(-1, ...)` would signal every process the test is
    // allowed to reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void Child::signal(int number) const {
    ::kill(pid_, number);
}

std::optional<int> Child::waitForExit(std::chrono::milliseconds limit) {
    return quillmar::testing::reapWithin(pid_, limit);
}

}  // namespace quillmar::node::testing
