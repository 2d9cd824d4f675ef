#pragma once

#include <chrono>
#include <memory>

#include "platform/core/ProcessRunner.h"
#include "platform/core/ToolPaths.h"
#include "recovery/PrivilegedCommand.h"

namespace quillmar::recovery {

// The authorisation prompt of a Linux desktop: pkexec with the program's full path and its
// arguments. The installed polkit rules name the exact programs it may run for the recovery
// app, each with its fixed Korean message; pkexec starts them with a clean environment.
class PkexecPrivilegedCommand final : public PrivilegedCommand {
public:
    static constexpr const char* kPkexec = "/usr/bin/pkexec";
    // pkexec's own exit statuses: the prompt was dismissed or refused, or authorisation failed.
    static constexpr int kDismissed = 126;
    static constexpr int kNotAuthorised = 127;

    PkexecPrivilegedCommand(std::shared_ptr<platform::ProcessRunner> runner, platform::ToolPaths tools,
                            std::chrono::milliseconds timeout = std::chrono::minutes(10));

    Outcome run(const std::string& program, const std::vector<std::string>& arguments) override;

private:
    std::shared_ptr<platform::ProcessRunner> runner_;
    platform::ToolPaths tools_;
    std::chrono::milliseconds timeout_;
};

}  // namespace quillmar::recovery
