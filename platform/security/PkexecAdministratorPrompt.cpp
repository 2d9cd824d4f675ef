#include "platform/security/PkexecAdministratorPrompt.h"

namespace quillmar::platform {

std::optional<std::string> PkexecAdministratorPrompt::run(const AdministratorRequest& request) {
    ProcessRequest process;
    process.executable = kPkexec;
    process.arguments.reserve(request.arguments.size() + 1);
    process.arguments.push_back(request.executable);
    process.arguments.insert(process.arguments.end(), request.arguments.begin(), request.arguments.end());
    process.timeout = kTimeout;
    // pkexec answers 126 when the dialog was dismissed and 127 when authorisation was refused;
    // either way, and for a failed program, there is nothing to hand back.
    ProcessResult result = processes_.run(process);
    if (!result.succeeded()) return std::nullopt;
    return std::move(result.standardOutput);
}

}  // namespace quillmar::platform
