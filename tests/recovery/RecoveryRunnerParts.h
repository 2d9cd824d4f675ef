#pragma once

#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/Clock.h"
#include "platform/core/ManualQueue.h"
#include "recovery/RecoveryRemovalScript.h"
#include "recovery/RecoveryRunner.h"
#include "tests/recovery/RecoveryFakes.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {

// What a recovery runner works with in the tests that drive it by hand: manual work and main
// queues, a held installer, the removal script trusting root and this test's user in a private
// root, the user "mina", and a scripted probe and a recording administrator prompt armed for
// each runner.
struct RecoveryRunnerParts {
    using Outcome = platform::AdministratorPrompt::Outcome;

    // Arms the probe with `answers` and the prompt with `outcome`, and hands the parts over with
    // the given ways to open a package and to pause.
    recovery::RecoveryRunner::Collaborators collaborators(std::deque<recovery::DaemonProbe::Answer> answers,
                                                          Outcome outcome,
                                                          std::function<bool(const std::filesystem::path&)> openPackage,
                                                          std::function<void(std::chrono::milliseconds)> pause) {
        probe.emplace(std::move(answers));
        privileged.emplace(std::move(outcome));
        return {
            .probe = *probe,
            .privileged = *privileged,
            .installerSource = installer,
            .removalScript = script,
            .currentUser = [this] { return user; },
            .openPackage = std::move(openPackage),
            .workQueue = work,
            .mainQueue = main,
            .pause = std::move(pause),
        };
    }

    // A program of the recovery app's bundle in folders only their owner may change.
    void installProgram(const std::string& macPath) const {
        keepToOwner(temp.write(std::filesystem::path(macPath).relative_path().string(), "#!/bin/bash\nexit 0\n"),
                    temp.path());
    }

    TempDir temp;
    platform::ManualClock clock;
    platform::ManualQueue work{"work", clock};
    platform::ManualQueue main{"main", clock};
    HeldInstallerSource installer;
    recovery::RecoveryRemovalScript script{
        {.hostRoot = temp.path(), .trustedOwner = [](uid_t owner) { return owner == 0 || owner == ::getuid(); }}};
    std::optional<recovery::RecoveryUser> user = recovery::RecoveryUser{1001, "mina", "/home/mina"};
    std::optional<ScriptedProbe> probe;
    std::optional<RecordingAdministratorPrompt> privileged;
};

}  // namespace quillmar::testing
