#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/core/ProcessRunner.h"
#include "tests/support/FakeSystemInfo.h"

namespace quillmar::testing {

// Records every request and answers with the next scripted result (a launch failure when
// the script has run out).
class ScriptedProcessRunner final : public platform::ProcessRunner {
public:
    platform::ProcessResult run(const platform::ProcessRequest& request) override {
        requests.push_back(request);
        if (results.empty()) return {};
        auto result = results.front();
        results.pop_front();
        return result;
    }

    static platform::ProcessResult exited(std::string output, int status = 0) {
        platform::ProcessResult result;
        result.launched = true;
        result.exitStatus = status;
        result.standardOutput = std::move(output);
        return result;
    }

    std::deque<platform::ProcessResult> results;
    std::vector<platform::ProcessRequest> requests;
};

}  // namespace quillmar::testing
