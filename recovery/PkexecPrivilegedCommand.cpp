/*
 * Runs a program through pkexec and sorts the result into three outcomes: completed, cancelled or
 * not started. The call blocks until the program ends or the time-out passes.
 */
#include "recovery/PkexecPrivilegedCommand.h"

#include <utility>

namespace quillmar::recovery {

PkexecPrivilegedCommand::PkexecPrivilegedCommand(std::shared_ptr<platform::ProcessRunner> runner,
                                                 platform::ToolPaths tools, std::chrono::milliseconds timeout)
    : runner_(std::move(runner)), tools_(std::move(tools)), timeout_(timeout) {}

PrivilegedCommand::Outcome PkexecPrivilegedCommand::run(const std::string& program,
                                                        const std::vector<std::string>& arguments) {
    platform::ProcessRequest request;
    request.executable = kPkexec;
    // pkexec takes the program as its first argument, so the resolved path must come before the
    // program's own arguments.
    request.arguments.push_back(tools_.resolve(program).string());
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    // The prompt waits for a person; the time-out only keeps a lost prompt from holding the
    // recovery app's work queue for ever.
    request.timeout = timeout_;
    const auto result = runner_->run(request);

    // Starts out as `notStarted` with exit status -1, so the early return below reports a failed
    // launch, a time-out or a death by signal without setting anything more.
    Outcome outcome;
    outcome.errorOutput = result.launched ? result.standardError : result.launchError;
    if (!result.launched || result.timedOut || result.terminationSignal != 0) return outcome;
    if (result.exitStatus == kDismissed || result.exitStatus == kNotAuthorised) {
        outcome.status = Outcome::Status::cancelled;
        return outcome;
    }
    outcome.status = Outcome::Status::completed;
    // Completed does not mean successful: exit status 1 is passed on here, and `succeeded()` is
    // then false.
    outcome.exitStatus = result.exitStatus;
    return outcome;
}

}  // namespace quillmar::recovery
