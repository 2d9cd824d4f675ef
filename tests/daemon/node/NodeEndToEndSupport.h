#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json_fwd.hpp>

#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

namespace quillmar::node::testing {

// The build folder CTest names in QUILLMAR_BUILD_DIR; empty when unset.
std::filesystem::path buildDir();

// Lays out a private host root for the real daemon: its folders, the stand-in tools it runs
// and the build's publisher key. Returns the environment the daemon and the simulator get
// (launchd's: nothing of the test runner's own environment).
std::map<std::string, std::string> prepareHostRoot(const std::filesystem::path& root,
                                                   const std::filesystem::path& build);

// A whole file's bytes; empty when it cannot be read.
std::string readText(const std::filesystem::path& path);

// The app's manual fan curve over both fans: 0, 30, 50, 70 and 100 °C at `fanAtZero`, 60, 70,
// 80 and 100 %, saved under `presetName`.
nlohmann::json manualFanCurve(const std::string& presetName, int fanAtZero = 0);

// One exchange over a raw connection of this process, each way bounded by `bound`; absent when
// it failed or the reply was not a JSON object.
std::optional<nlohmann::json> exchange(const std::filesystem::path& socket, const nlohmann::json& request,
                                       std::chrono::seconds bound);

// One exchange through the build's signed stand-in for the app, run with `environment`; an empty
// object when no reply came within `limit`.
nlohmann::json requestAsApp(const std::filesystem::path& build, const std::filesystem::path& socket,
                            const std::map<std::string, std::string>& environment, const nlohmann::json& request,
                            std::chrono::seconds limit);

// Seats a user at the simulated Mac's console, as logging in does on a Mac: the console entry
// is theirs and so is their home folder (root hands both to "nobody", which every Debian has;
// anyone else seats themselves). The limiter runs the battery tool as that user through sudo,
// whose stand-in under the host root is `sudoScript`. Returns what failed; empty when seated.
std::string seatConsoleUser(const std::filesystem::path& root, const std::string& sudoScript);

// The sudo stand-in that only drops "-H" and "-u USER" and runs the rest.
std::string plainSudoScript();

using quillmar::testing::eventually;

// A program started in the background with exactly the environment given, output to a file.
class Child {
public:
    struct Options {
        // Runs as this user with these real and effective groups and no supplementary ones
        // (only a root test may ask); absent: as the test itself.
        struct Credentials {
            uid_t uid;
            gid_t realGroup;
            gid_t effectiveGroup;
        };
        std::optional<Credentials> credentials;
        // RLIMIT_NOFILE of the program; absent: inherited.
        std::optional<std::size_t> descriptorLimit;
    };

    Child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
          const std::map<std::string, std::string>& environment, const std::filesystem::path& output,
          const Options& options);
    Child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
          const std::map<std::string, std::string>& environment, const std::filesystem::path& output)
        : Child(program, arguments, environment, output, Options{}) {}
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const;

    // The exit status, 128 + signal when a signal ended it; absent when it still runs after `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
};

// What the programs a test starts leave running once their parents are gone (the battery tool's
// worker, or a tool run still going, when the daemon is killed) comes to the test's process from
// the moment this is made, and `endAll` ends it, as a service manager ends what remains of a
// daemon's job. Call it once the test's own children have been stopped.
class Leftovers {
public:
    Leftovers();
    // Ends every child this process still has.
    void endAll();
};

// The real daemon of `build` in the host root `root`, once its socket answers get_status to this
// process; absent (with the reason in `failure`) when it never did.
std::unique_ptr<Child> startNode(const std::filesystem::path& build, const std::filesystem::path& root,
                                 const std::map<std::string, std::string>& environment, std::string& failure);

// A case of the real daemon in a private host root laid out for it: the simulated Mac and the
// daemon started there on demand, the daemon's output shown when the case failed, and whatever
// they left ended after it.
class NodeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path root() const { return folder_.path(); }
    std::filesystem::path socket() const { return root() / "tmp/quillmar_daemon.sock"; }
    std::filesystem::path simulatorSocket() const { return root() / "var/run/quillmar-hwsim.sock"; }
    std::string nodeLog() const;
    void startNode();
    // The simulated Mac, serving with `options`, once it answers.
    void startSimulator(const std::vector<std::string>& options);
    std::optional<nlohmann::json> simulator() const;
    // One exchange through the signed stand-in for the app, given `requestTimeout_`; an empty
    // object when no reply came.
    nlohmann::json request(const nlohmann::json& command) const;

    quillmar::testing::TempDir folder_;
    Leftovers leftovers_;
    std::filesystem::path build_;
    std::map<std::string, std::string> environment_;
    std::unique_ptr<Child> hwsim_;
    std::unique_ptr<Child> node_;
    std::chrono::seconds requestTimeout_{15};
};

// Switches the calling (forked) process to `credentials`; false when the kernel refused.
bool becomeUser(const Child::Options::Credentials& credentials);

}  // namespace quillmar::node::testing
