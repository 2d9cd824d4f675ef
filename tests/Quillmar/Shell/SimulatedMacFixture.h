#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {

// The simulated Mac in a private host root, as the demo lays it out: the stand-in tools, the
// publisher key, quillmar-hwsim and quillmar-node, and the real Quillmar program started
// against them, for a user who finished onboarding. Programs come from the build folder CTest names in
// QUILLMAR_BUILD_DIR.
class SimulatedMacFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path root() const { return folder_.path(); }
    const std::filesystem::path& build() const { return build_; }
    std::filesystem::path socket() const { return root() / "tmp/quillmar_daemon.sock"; }
    std::filesystem::path logFile(const std::string& name) const { return root() / (name + ".log"); }
    std::string log(const std::string& name) const;

    void startNode();
    // Seats a user at the simulated Mac's console, as logging in does on a Mac: the console
    // entry is theirs and so is their home folder (root hands both to "nobody"). The limiter
    // runs the battery tool as that user through sudo, whose stand-in only drops the switch.
    void seatConsoleUser();
    // One socket exchange as the signed demo client; an empty object when it failed.
    nlohmann::json request(const nlohmann::json& command) const;
    // A command for the hardware lane, asked again while the daemon answers that its reply
    // deadline passed: "ERR_HARDWARE_BUSY" (not carried out) or "ERR_HARDWARE_TIMEOUT" (still
    // running; the same command asked again waits its turn behind it). Just after the daemon
    // starts, its first passes over the hardware hold that lane, on a loaded machine past the
    // deadline. The command must be one that may be carried out twice.
    nlohmann::json requestCarriedOut(const nlohmann::json& command) const;
    // The command that runs one manual curve of `points` on both fans, named `presetName`.
    static nlohmann::json unifiedFanCurve(const nlohmann::json& points, const std::string& presetName);
    // The command that holds the battery at `limit` percent, with no other battery care.
    static nlohmann::json chargeLimitOnly(int limit);
    bool appLeaseActive() const;
    // A signal to the daemon or to the simulated Mac: SIGSTOP hangs it, SIGCONT lets it go on.
    void signalNode(int number) const { node_->signal(number); }
    void signalSimulator(int number) const { hwsim_->signal(number); }
    std::optional<nlohmann::json> simulator() const;

    // The environment the app is started with: the host root, offscreen unless `extra` says
    // otherwise, and nothing of the test runner's own.
    std::map<std::string, std::string> appEnvironment(const std::map<std::string, std::string>& extra = {}) const;
    std::unique_ptr<ChildProcess> startApp(const std::filesystem::path& program, const std::string& logName,
                                           const std::vector<std::string>& arguments = {},
                                           const std::map<std::string, std::string>& extra = {});
    // The built program.
    std::filesystem::path productionApp() const { return build_ / "bin/Quillmar"; }
    // A copy of the program with its resources, signed as the debug app with the build's
    // development key; empty (and the test skipped) when the build is signed with another key.
    std::filesystem::path debugApp();

    // Adds to the app's defaults (language, appearance) for a channel's domain.
    void writeAppDefaults(const std::string& domain, const nlohmann::json& values) const;

private:
    void install(const std::filesystem::path& from, const std::string& to);
    // The state of a user who went through onboarding: language chosen, battery helper set up.
    void finishOnboarding();

    TempDir folder_;
    std::filesystem::path build_;
    std::map<std::string, std::string> environment_;
    std::unique_ptr<ChildProcess> hwsim_;
    std::unique_ptr<ChildProcess> node_;
};

}  // namespace quillmar::testing
