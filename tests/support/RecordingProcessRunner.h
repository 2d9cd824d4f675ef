/*
 * Stands in for the real process runner: a call to run records the request, hands it to the
 * handler the test has set and returns that handler's result. The request is recorded before the
 * handler is consulted, so it is kept even when nothing is set to answer it. The static helpers
 * build results for a handler to return: a program that exited, one that timed out or one that
 * could not start.
 */
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/BlockingCall.h"
#include "platform/core/ProcessRunner.h"
#include "tests/support/RecordedRequests.h"

namespace quillmar::testing {

// Records every request and answers through a handler (a launch failure without one), so a
// test decides what each tool "printed" without starting anything.
class RecordingProcessRunner final : public platform::ProcessRunner {
public:
    using Handler = std::function<platform::ProcessResult(const platform::ProcessRequest&)>;

    platform::ProcessResult run(const platform::ProcessRequest& request) override {
        platform::BlockingCall blocking{"process wait", request.executable};
        Handler current;
        {
            // The handler is copied under the lock but called after its release, so it may call
            // setHandler or run itself without a deadlock. A concurrent setHandler affects only
            // later copies.
            std::lock_guard lock(mutex_);
            requests_.add(request);
            current = handler_;
        }
        if (!current) return notLaunched();
        return current(request);
    }

    void setHandler(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    std::vector<platform::ProcessRequest> requests() const { return requests_.all(); }
    std::size_t count() const { return requests_.count(); }

    static platform::ProcessResult exited(std::string output, int status = 0, std::string error = {}) {
        platform::ProcessResult result;
        result.launched = true;
        result.exitStatus = status;
        result.standardOutput = std::move(output);
        result.standardError = std::move(error);
        return result;
    }
    static platform::ProcessResult timedOut(std::string partialOutput = {}) {
        platform::ProcessResult result;
        result.launched = true;
        result.timedOut = true;
        // 15 is SIGTERM: the program did start and was then ended.
        result.terminationSignal = 15;
        result.standardOutput = std::move(partialOutput);
        return result;
    }
    static platform::ProcessResult notLaunched() {
        platform::ProcessResult result;
        result.launchError = "No such file or directory";
        return result;
    }

private:
    mutable std::mutex mutex_;
    Handler handler_;
    RecordedRequests<platform::ProcessRequest> requests_;
};

}  // namespace quillmar::testing
