#pragma once

#include <chrono>

#include "platform/core/ProcessRunner.h"
#include "platform/security/AdministratorPrompt.h"

namespace quillmar::platform {

// The administrator prompt of a Linux desktop: polkit's pkexec, handed the program and its
// arguments as they are. pkexec shows its own dialog; the request's prompt text is for the
// policy that names the program.
class PkexecAdministratorPrompt final : public AdministratorPrompt {
public:
    static constexpr const char* kPkexec = "/usr/bin/pkexec";
    // The dialog waits for a person; the program after it gets the rest.
    static constexpr std::chrono::minutes kTimeout{30};

    explicit PkexecAdministratorPrompt(ProcessRunner& processes) : processes_(processes) {}

    std::optional<std::string> run(const AdministratorRequest& request) override;

private:
    ProcessRunner& processes_;
};

}  // namespace quillmar::platform
