#include "platform/security/PkexecAdministratorPrompt.h"

#include <utility>

namespace quillmar::platform {

PkexecAdministratorPrompt::PkexecAdministratorPrompt(ProcessRunner& processes, ToolPaths tools,
                                                     std::chrono::milliseconds timeout)
    : processes_(processes), tools_(std::move(tools)), timeout_(timeout) {}

AdministratorPrompt::Outcome PkexecAdministratorPrompt::run(const AdministratorRequest& request) {
    ProcessRequest process;
    process.executable = kPkexec;
    process.arguments.reserve(request.arguments.size() + 1);
    process.arguments.push_back(tools_.resolve(request.executable).string());
    process.arguments.insert(process.arguments.end(), request.arguments.begin(), request.arguments.end());
    process.timeout = timeout_;
    ProcessResult result = processes_.run(process);

    Outcome outcome;
    outcome.standardError = result.launched ? std::move(result.standardError) : std::move(result.launchError);
    if (!result.launched || result.timedOut || result.terminationSignal != 0) return outcome;
    if (result.exitStatus == kDismissed || result.exitStatus == kNotAuthorised) {
        outcome.status = Outcome::Status::cancelled;
        return outcome;
    }
    outcome.status = Outcome::Status::completed;
    outcome.exitStatus = result.exitStatus;
    outcome.standardOutput = std::move(result.standardOutput);
    return outcome;
}

}  // namespace quillmar::platform
