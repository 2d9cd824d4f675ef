#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdateProcessResult.h"

namespace quillmar::update {

// The installer's process runner: every outside tool it calls, except the system installer
// itself (the runner job starts that one under its own limit), runs through here, by its Mac
// path and never through a shell.
class UpdateToolRunner {
public:
    // How long a system tool may take before it is stopped.
    static constexpr double kToolTimeoutSeconds = 120;

    explicit UpdateToolRunner(const UpdateEnvironment& environment) : environment_(environment) {}

    // A non-zero status or a time-out is a result; only a child that cannot be started throws.
    UpdateProcessResult runAllowingFailure(const std::string& executable, const std::vector<std::string>& arguments,
                                           const std::optional<std::string>& standardInput,
                                           double timeoutSeconds) const;
    // Runs the program at a location below the host root (a copy of the daemon program).
    UpdateProcessResult runProgramAt(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                     const std::optional<std::string>& standardInput, double timeoutSeconds) const;

private:
    const UpdateEnvironment& environment_;
};

}  // namespace quillmar::update
