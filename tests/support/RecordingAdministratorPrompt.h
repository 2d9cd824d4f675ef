#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/ProcessRunner.h"
#include "platform/security/AdministratorPrompt.h"

extern char** environ;

namespace quillmar::testing {

// The administrator prompt of a test: records every request exactly as it was made and then
// either answers as the test scripted, or runs the program as the test's own user (with the
// test's host root in QUILLMAR_ROOT), as root would after a granted prompt.
class RecordingAdministratorPrompt final : public platform::AdministratorPrompt {
public:
    using Answer = std::function<std::optional<std::string>(const platform::AdministratorRequest&)>;

    explicit RecordingAdministratorPrompt(std::string hostRoot) : hostRoot_(std::move(hostRoot)) {}

    // Answers every request this way instead of running it (a cancelled prompt: nullopt).
    void answerWith(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }

    std::optional<std::string> run(const platform::AdministratorRequest& request) override {
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            answer = answer_;
        }
        if (answer) return answer(request);
        platform::ProcessRequest process;
        process.executable = request.executable;
        process.arguments = request.arguments;
        process.timeout = std::chrono::minutes(2);
        process.environment.emplace();
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            const auto equals = text.find('=');
            if (equals != std::string::npos) (*process.environment)[text.substr(0, equals)] = text.substr(equals + 1);
        }
        (*process.environment)["QUILLMAR_ROOT"] = hostRoot_;
        // The program names real paths already: nothing is mapped below the host root again.
        platform::SystemProcessRunner runner{platform::ToolPaths(platform::HostRoot("/"))};
        platform::ProcessResult result = runner.run(process);
        {
            std::lock_guard lock(mutex_);
            errors_.push_back(result.standardError);
        }
        if (!result.succeeded()) return std::nullopt;
        return result.standardOutput;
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

private:
    std::string hostRoot_;
    mutable std::mutex mutex_;
    Answer answer_;
    std::vector<platform::AdministratorRequest> requests_;
    std::vector<std::string> errors_;
};

}  // namespace quillmar::testing
