#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/update/UpdateInstaller.h"
#include "daemon/update/UpdateInstallerAssembly.h"
#include "platform/core/ManualQueue.h"
#include "tests/daemon/update/UpdateSandbox.h"

namespace quillmar::testing {

// A sandbox holding an installed, signed release (app, recovery app, daemon program, the
// daemon's job definition and the recovery actor), with "/usr/bin/ditto" answered by the
// ditto stand-in, "/bin/launchctl" by a recording handler, and an installer whose launch
// queue the test runs by hand.
class UpdateTransactionTest : public ::testing::Test {
protected:
    UpdateTransactionTest();

    void installRelease(const std::string& version, const std::string& build);
    // Every backed-up component's digest as installed now (absent ones left out).
    std::map<std::string, std::string> installedDigests() const;
    // A daemon that restarts healthy and vanilla after a restore.
    void answerAsHealthyDaemon();
    // Starts a transaction the way "install_update_package" does, with the recording launchctl.
    nlohmann::json launch(const std::filesystem::path& package, const std::string& version = "1.4.2",
                          const std::string& build = "57");

    std::vector<std::vector<std::string>> launchctlCalls() const;

    UpdateSandbox sandbox;
    platform::ManualClock queueClock;
    std::shared_ptr<platform::ManualQueue> launchQueue;
    std::unique_ptr<update::UpdateInstaller> installer;
    // The installer's building blocks, for asking one of them directly.
    update::UpdateInstallerAssembly* assembly = nullptr;
    // What launchctl answers for each call ("submit", "print", …) unless a test routes it anew.
    std::function<platform::ProcessResult(const std::vector<std::string>&)> launchctl;
};

}  // namespace quillmar::testing
