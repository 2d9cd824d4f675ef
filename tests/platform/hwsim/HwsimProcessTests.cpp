/*
 * Runs the simulator's executable as a real process and checks its life from outside: it answers
 * on its socket, obeys its own ctl mode, ends on SIGTERM and carries its state into the next run.
 * A helper forks it and polls the socket until a client can connect, so the tests never talk to a
 * process that is still starting. Wrong arguments are tested by running it to its end and reading
 * the exit status and the error text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/core/ProcessRunner.h"
#include "platform/simlink/HwsimClient.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

const std::filesystem::path kHwsim = QUILLMAR_HWSIM_EXECUTABLE;

// Starts the simulator as its own process and waits until it answers (or gives up).
pid_t startSimulator(const std::vector<std::string>& arguments, const std::filesystem::path& socket) {
    // Owns the characters that argv points to. It must be complete before the pointers are taken,
    // since growing it would move the strings.
    std::vector<std::string> storage = {kHwsim.string()};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only the child's error output is silenced. If the executable cannot be run, _exit ends
        // the child without running the test program's own exit handlers.
        int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (testing::eventually([&] { return HwsimClient::connect(socket).client != nullptr; })) return pid;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The child has been killed and reaped by now, and callers recognise the failure by a pid that
    // is not positive.
    return -1;
}

TEST(HwsimProcess, ServesUntilTerminatedAndKeepsItsStateFile) {
    testing::TempDir folder;
    // The test does not create the run folder itself.
    const auto socket = folder.path() / "run" / "hwsim.sock";
    const auto state = folder.path() / "state.json";
    pid_t pid =
        startSimulator({"--socket", socket.string(), "--model", "desktop", "--state-file", state.string()}, socket);
    ASSERT_GT(pid, 0);

    auto machine = hwsimRequest({{"cmd", "machine"}}, socket);
    ASSERT_TRUE(machine);
    EXPECT_EQ((*machine)["machine_name"], "Mac mini");
    EXPECT_EQ((*machine)["has_battery"], false);

    // A second process of the same executable, this time as the control tool, so the request
    // crosses the socket between two real processes.
    SystemProcessRunner runner;
    ProcessRequest ctl;
    ctl.executable = kHwsim.string();
    ctl.arguments = {"ctl", "--socket", socket.string(), "load", "42"};
    auto result = runner.run(ctl);
    EXPECT_TRUE(result.succeeded()) << result.standardError;

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    // Waiting comes before the checks below: the socket is expected to be gone and the state
    // written only once the process has ended.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(socket));
    auto saved = nlohmann::json::parse(folder.read("state.json"));
    // The state file holds the load as a fraction, so 42 percent is saved as 0.42; the status
    // answer further down gives percent again.
    EXPECT_DOUBLE_EQ(saved["cpu_load"].get<double>(), 0.42);

    // The next run starts where the last one stopped.
    pid = startSimulator({"--socket", socket.string(), "--model", "desktop", "--state-file", state.string()}, socket);
    ASSERT_GT(pid, 0);
    auto status2 = hwsimRequest({{"cmd", "status"}}, socket);
    ASSERT_TRUE(status2);
    EXPECT_DOUBLE_EQ((*status2)["cpu_load_percent"].get<double>(), 42.0);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

TEST(HwsimProcess, RefusesBadArguments) {
    SystemProcessRunner runner;
    // An unknown model, a time scale of zero and an option without its value must each end the
    // program instead of letting it serve, or the run would not return.
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"--model", "toaster"}, std::vector<std::string>{"--time-scale", "0"},
          std::vector<std::string>{"--socket"}}) {
        ProcessRequest request;
        request.executable = kHwsim.string();
        request.arguments = arguments;
        auto result = runner.run(request);
        EXPECT_EQ(result.exitStatus, 2) << ::testing::PrintToString(arguments);
        EXPECT_NE(result.standardError.find("usage"), std::string::npos);
    }
}

}  // namespace
}  // namespace quillmar::platform
