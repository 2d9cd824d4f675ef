#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/HostRoot.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/ToolPaths.h"
#include "platform/security/AdministratorPrompt.h"

extern char** environ;

namespace quillmar::testing {

// The administrator prompt of a test: records every request exactly as it was made and then
// either answers as the test scripted, or runs the program below the test's host root as the
// test's own user, as root would after a granted prompt.
class RecordingAdministratorPrompt final : public platform::AdministratorPrompt {
public:
    using Answer = std::function<Outcome(const platform::AdministratorRequest&)>;

    // Answers every request with this outcome.
    explicit RecordingAdministratorPrompt(Outcome outcome)
        : answer_([outcome = std::move(outcome)](const platform::AdministratorRequest&) { return outcome; }) {}

    // Runs what it is asked with the test's own environment and the host root in QUILLMAR_ROOT.
    explicit RecordingAdministratorPrompt(std::string hostRoot)
        : RecordingAdministratorPrompt(hostRoot, ownEnvironment(hostRoot)) {}

    // Runs what it is asked with this environment.
    RecordingAdministratorPrompt(std::string hostRoot, std::map<std::string, std::string> environment)
        : hostRoot_(std::move(hostRoot)), environment_(std::move(environment)) {}

    // Answers every request this way from now on instead of running it.
    void answerWith(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }

    Outcome run(const platform::AdministratorRequest& request) override {
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            answer = answer_;
        }
        if (answer) return answer(request);
        if (!hostRoot_) return notStarted("nothing scripted and no host root to run it in");
        platform::ProcessRequest process;
        process.executable = request.executable;
        process.arguments = request.arguments;
        process.timeout = std::chrono::minutes(2);
        process.environment = environment_;
        // Mac paths resolve below the host root, as the real prompt resolves them.
        platform::SystemProcessRunner runner{platform::ToolPaths(platform::HostRoot(*hostRoot_))};
        const platform::ProcessResult result = runner.run(process);
        {
            std::lock_guard lock(mutex_);
            errors_.push_back(result.standardError);
            transcript_ += request.executable + " exit " + std::to_string(result.exitStatus) + ": " +
                           result.standardOutput + result.standardError + "\n";
        }
        if (!result.launched || result.timedOut) return notStarted(result.launchError);
        Outcome outcome = completed(result.exitStatus, result.standardError);
        outcome.standardOutput = result.standardOutput;
        return outcome;
    }

    std::vector<platform::AdministratorRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // What each program that ran wrote to standard error, for failure messages.
    std::vector<std::string> errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }

    // What each program that ran answered, for a failure's report.
    std::string transcript() const {
        std::lock_guard lock(mutex_);
        return transcript_;
    }

    static Outcome completed(int status, std::string error = {}) {
        Outcome outcome;
        outcome.status = Outcome::Status::completed;
        outcome.exitStatus = status;
        outcome.standardError = std::move(error);
        return outcome;
    }
    // A program that ran, exited with 0 and printed this.
    static Outcome printed(std::string output) {
        Outcome outcome = completed(0);
        outcome.standardOutput = std::move(output);
        return outcome;
    }
    static Outcome cancelled() {
        Outcome outcome;
        outcome.status = Outcome::Status::cancelled;
        return outcome;
    }
    static Outcome notStarted(std::string error = {}) {
        Outcome outcome;
        outcome.standardError = std::move(error);
        return outcome;
    }

    // The test's own environment with the host root in QUILLMAR_ROOT.
    static std::map<std::string, std::string> ownEnvironment(const std::string& hostRoot) {
        std::map<std::string, std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            const auto equals = text.find('=');
            if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
        }
        environment["QUILLMAR_ROOT"] = hostRoot;
        return environment;
    }

private:
    std::optional<std::string> hostRoot_;
    std::map<std::string, std::string> environment_;
    mutable std::mutex mutex_;
    Answer answer_;
    std::vector<platform::AdministratorRequest> requests_;
    std::vector<std::string> errors_;
    std::string transcript_;
};

}  // namespace quillmar::testing
