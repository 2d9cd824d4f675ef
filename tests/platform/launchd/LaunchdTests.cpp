#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/core/ProcessRunner.h"
#include "platform/launchd/DetachedLaunchd.h"
#include "platform/plist/PropertyList.h"
#include "platform/tools/LaunchctlTool.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

using testing::TempDir;

// Waits for something a separate process does; bounded, never a timed assertion.
template <class Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

class FakeLaunchd final : public Launchd {
public:
    LaunchdResult submit(const LaunchJob& job) override {
        submitted.push_back(job);
        return {};
    }
    LaunchdResult bootstrap(const std::filesystem::path& definition) override {
        bootstrapped.push_back(definition);
        return {};
    }
    LaunchdResult remove(const std::string& label, std::optional<pid_t> requester) override {
        removed.emplace_back(label, requester);
        return loaded ? LaunchdResult{} : LaunchdResult{kNotFound, "Could not find service"};
    }
    LaunchdResult bootout(const std::filesystem::path& definition, std::optional<pid_t>) override {
        bootstrapped.push_back(definition);
        return {};
    }
    LaunchdResult kickstart(const std::string& label, bool killRunning) override {
        kicked.emplace_back(label, killRunning);
        return {};
    }
    std::optional<LaunchJobState> state(const std::string& label) override {
        if (!loaded) return std::nullopt;
        LaunchJobState state;
        state.job.label = label;
        state.job.programArguments = {"/bin/true"};
        state.status = LaunchJobState::Status::running;
        state.pid = 42;
        return state;
    }
    std::vector<LaunchJobState> list() override { return {}; }

    bool loaded = false;
    std::vector<LaunchJob> submitted;
    std::vector<std::filesystem::path> bootstrapped;
    std::vector<std::pair<std::string, std::optional<pid_t>>> removed;
    std::vector<std::pair<std::string, bool>> kicked;
};

TEST(LaunchJobTest, PropertyListRoundTripAndRefusals) {
    LaunchJob job;
    job.label = "com.quillmar.update-installer.0a1b";
    job.programArguments = {"/usr/local/quillmar/quillmar-node", "--update-installer-runner", "X"};
    job.environment = {{"A", "b"}};
    job.standardOutPath = "/Library/Logs/Quillmar/x.log";
    auto xml = PropertyList::xml(job.toPropertyList());
    ASSERT_TRUE(xml);
    auto parsed = PropertyList::parse(*xml);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(LaunchJob::fromPropertyList(*parsed), job);

    for (const char* label : {"", ".hidden", "../escape", "a/b", "with space"}) {
        auto plist = job.toPropertyList();
        plist["Label"] = label;
        EXPECT_FALSE(LaunchJob::fromPropertyList(plist)) << label;
    }
    auto noProgram = job.toPropertyList();
    noProgram["ProgramArguments"] = nlohmann::json::array();
    EXPECT_FALSE(LaunchJob::fromPropertyList(noProgram));
}

TEST(LaunchctlToolTest, SubmitReadsTheRunnerJobsThirteenArguments) {
    FakeLaunchd launchd;
    std::ostringstream out, err;
    const std::vector<std::string> arguments{"submit",
                                             "-l",
                                             "com.quillmar.update-installer.abc",
                                             "-o",
                                             "/log",
                                             "-e",
                                             "/log",
                                             "--",
                                             "/usr/local/quillmar/quillmar-node",
                                             "--update-installer-runner",
                                             "ABC",
                                             "/pkg",
                                             "/log"};
    ASSERT_EQ(LaunchctlTool::run(arguments, out, err, launchd, 7), 0) << err.str();
    ASSERT_EQ(launchd.submitted.size(), 1u);
    const LaunchJob& job = launchd.submitted[0];
    EXPECT_EQ(job.label, "com.quillmar.update-installer.abc");
    EXPECT_EQ(job.standardOutPath, "/log");
    EXPECT_EQ(job.standardErrorPath, "/log");
    EXPECT_EQ(job.programArguments, (std::vector<std::string>{"/usr/local/quillmar/quillmar-node",
                                                              "--update-installer-runner", "ABC", "/pkg", "/log"}));
}

TEST(LaunchctlToolTest, ServiceCommandsAndTheirErrors) {
    FakeLaunchd launchd;
    std::ostringstream out, err;
    EXPECT_EQ(LaunchctlTool::run({"print", "system/com.quillmar.node"}, out, err, launchd, 7), Launchd::kNotFound);
    EXPECT_EQ(LaunchctlTool::run({"bootout", "system/com.quillmar.node"}, out, err, launchd, 7), Launchd::kNotFound);
    ASSERT_EQ(launchd.removed.size(), 1u);
    EXPECT_EQ(launchd.removed[0].second, 7);  // the caller, so a job may remove itself unharmed
    launchd.loaded = true;
    EXPECT_EQ(LaunchctlTool::run({"print", "system/com.quillmar.node"}, out, err, launchd, 7), 0);
    EXPECT_NE(out.str().find("state = running"), std::string::npos);
    EXPECT_EQ(LaunchctlTool::run({"kickstart", "-k", "system/com.quillmar.node"}, out, err, launchd, 7), 0);
    EXPECT_EQ(launchd.kicked, (std::vector<std::pair<std::string, bool>>{{"com.quillmar.node", true}}));
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{{},
                                                                                     {"print", "gui/501/x"},
                                                                                     {"print", "system/../x"},
                                                                                     {"submit", "-l", "x"},
                                                                                     {"kickstart", "-x", "system/a"}})
        EXPECT_NE(LaunchctlTool::run(bad, out, err, launchd, 7), 0);
}

class DetachedLaunchdTest : public ::testing::Test {
protected:
    DetachedLaunchdTest() : launchd(HostRoot(temp.path()), QUILLMAR_TEST_LAUNCHCTL) {
        std::filesystem::create_directories(temp / "bin");
        std::filesystem::create_directories(temp / "Library/Logs");
    }

    // A job that reports its pid, waits for "go", then writes "done" and exits 3.
    LaunchJob waitingJob(const std::string& label) {
        const auto script = temp / "bin" / "job.sh";
        std::ofstream(script) << "#!/bin/sh\necho started \"$1\" \"$QUILLMAR_ROOT\"\n"
                              << "while [ ! -e '" << (temp / "go").string() << "' ]; do sleep 0.01; done\n"
                              << "echo done >&2\nexit 3\n";
        ::chmod(script.c_str(), 0755);
        LaunchJob job;
        job.label = label;
        job.programArguments = {"/bin/job.sh", "first"};
        job.standardOutPath = "/Library/Logs/job.log";
        job.standardErrorPath = (temp / "Library/Logs/job.log").string();  // already below the root
        return job;
    }

    TempDir temp;
    DetachedLaunchd launchd;
};

TEST_F(DetachedLaunchdTest, JobRunsDetachedAppendsItsOutputAndRecordsItsEnd) {
    std::ofstream(temp / "Library/Logs/job.log") << "earlier output\n";
    ASSERT_TRUE(launchd.submit(waitingJob("com.example.job")).ok());

    auto state = launchd.state("com.example.job");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, LaunchJobState::Status::running);
    ASSERT_GT(state->pid, 0);
    EXPECT_NE(::getsid(state->pid), ::getsid(0));            // its own session…
    EXPECT_EQ(::getpgid(state->pid), ::getsid(state->pid));  // …and process group
    EXPECT_EQ(launchd.submit(waitingJob("com.example.job")).code, Launchd::kAlreadyLoaded);

    std::ofstream(temp / "go") << "";
    // The supervisor records the end once it has reaped the job.
    ASSERT_TRUE(eventually([&] { return launchd.state("com.example.job")->exitStatus.has_value(); }));
    state = launchd.state("com.example.job");
    EXPECT_EQ(state->status, LaunchJobState::Status::exited);
    EXPECT_EQ(state->exitStatus, 3);
    EXPECT_EQ(temp.read("Library/Logs/job.log"), "earlier output\nstarted first " + temp.path().string() + "\ndone\n");
    EXPECT_TRUE(launchd.remove("com.example.job").ok());
    EXPECT_FALSE(launchd.state("com.example.job"));
    EXPECT_EQ(launchd.remove("com.example.job").code, Launchd::kNotFound);
}

TEST_F(DetachedLaunchdTest, JobOutlivesTheLaunchctlThatSubmittedIt) {
    waitingJob("unused");
    SystemProcessRunner runner{ToolPaths(HostRoot("/"))};
    ProcessRequest request;
    request.executable = QUILLMAR_TEST_LAUNCHCTL;
    request.arguments = {"submit",      "-l",   "com.example.survivor", "-o", "/Library/Logs/job.log", "--",
                         "/bin/job.sh", "again"};
    request.environment = std::map<std::string, std::string>{{"QUILLMAR_ROOT", temp.path().string()}};
    ProcessResult submitted = runner.run(request);
    ASSERT_TRUE(submitted.succeeded()) << submitted.standardError;

    // The starter has exited (the runner reaped it) and the job still runs, not as its child.
    auto state = launchd.state("com.example.survivor");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, LaunchJobState::Status::running);
    EXPECT_EQ(::kill(state->pid, 0), 0);
    EXPECT_NE(::getsid(state->pid), ::getsid(0));

    // Removing it stops it.
    ASSERT_TRUE(launchd.remove("com.example.survivor").ok());
    EXPECT_TRUE(eventually([&] { return ::kill(state->pid, 0) != 0; }));
    EXPECT_FALSE(launchd.state("com.example.survivor"));
}

TEST_F(DetachedLaunchdTest, ProgramThatCannotStartIsNotLoaded) {
    LaunchJob job;
    job.label = "com.example.missing";
    job.programArguments = {"/bin/not-there"};
    LaunchdResult result = launchd.submit(job);
    EXPECT_EQ(result.code, Launchd::kFailed);
    EXPECT_NE(result.message.find("No such file"), std::string::npos) << result.message;
    EXPECT_FALSE(launchd.state("com.example.missing"));
}

TEST_F(DetachedLaunchdTest, BootstrapAndKickstartFromADefinitionFile) {
    auto job = waitingJob("com.example.daemon");
    std::filesystem::create_directories(temp / "Library/LaunchDaemons");
    std::ofstream(temp / "Library/LaunchDaemons/com.example.daemon.plist") << *PropertyList::xml(job.toPropertyList());
    ASSERT_TRUE(launchd.bootstrap("/Library/LaunchDaemons/com.example.daemon.plist").ok());
    const pid_t first = launchd.state("com.example.daemon")->pid;
    ASSERT_TRUE(launchd.kickstart("com.example.daemon", true).ok());
    auto restarted = launchd.state("com.example.daemon");
    EXPECT_EQ(restarted->status, LaunchJobState::Status::running);
    EXPECT_NE(restarted->pid, first);
    EXPECT_TRUE(launchd.bootout("/Library/LaunchDaemons/com.example.daemon.plist").ok());
    EXPECT_FALSE(launchd.state("com.example.daemon"));
}

}  // namespace
}  // namespace quillmar::platform
