#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

#include "platform/core/ProcessRunner.h"
#include "platform/core/ToolPaths.h"
#include "platform/security/AdministratorPrompt.h"

namespace quillmar::platform {

// The administrator prompt of a Linux desktop: polkit's pkexec, handed the program's full path
// and its arguments as they are. pkexec shows its own dialog and starts the program with a
// clean environment; the request's prompt text is for the policy that names the program.
class PkexecAdministratorPrompt final : public AdministratorPrompt {
public:
    static constexpr const char* kPkexec = "/usr/bin/pkexec";
    // pkexec's own exit statuses: the prompt was dismissed or refused, or authorisation failed.
    static constexpr int kDismissed = 126;
    static constexpr int kNotAuthorised = 127;
    // The dialog waits for a person; the program after it gets the rest.
    static constexpr std::chrono::minutes kTimeout{30};

    PkexecAdministratorPrompt(ProcessRunner& processes, ToolPaths tools, std::chrono::milliseconds timeout = kTimeout);

    Outcome run(const AdministratorRequest& request) override;

    // In a program pkexec started: the account that asked, as pkexec names it in PKEXEC_UID
    // (`value`, the variable's text); absent when it is missing or not a plain number.
    static std::optional<uid_t> requestingUser(const char* value);

private:
    ProcessRunner& processes_;
    ToolPaths tools_;
    std::chrono::milliseconds timeout_;
};

}  // namespace quillmar::platform
