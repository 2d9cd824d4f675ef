#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/ProcessRunner.h"

namespace quillmar::recovery {

// What a system tool left: its exit code and what it wrote to standard output and standard
// error together, in the order written.
struct RecoveryProcessResult {
    int exitCode = 1;
    std::string output;
};

// The recovery app's one way to run system tools: by argument list (never a shell), with a
// time-out, and with both output streams in one private file that never outlives the call, so
// a chatty tool cannot stall on a full pipe.
class RecoveryProcessRunner {
public:
    static constexpr const char* kOutputFilePrefix = "quillmar-recovery-process-";
    static constexpr double kTerminationGraceSeconds = 2.0;
    // More output than this is not read; no check needs more than a few lines.
    static constexpr std::size_t kOutputLimit = 8 * 1024 * 1024;

    RecoveryProcessRunner(platform::ProcessRunner& processes, std::filesystem::path temporaryFolder);

    // A tool that cannot be started, or whose output file cannot be made, gives exit code 1
    // and no output; one that overruns is stopped (terminate, then kill after the grace) and
    // gives a non-zero code. Output that is not UTF-8 counts as none. Never throws.
    RecoveryProcessResult runProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                     double timeoutSeconds) const;

    // The output split at every line break, empty lines dropped, each line trimmed.
    static std::vector<std::string> outputLines(const std::string& output);

private:
    platform::ProcessRunner& processes_;
    std::filesystem::path temporaryFolder_;
};

}  // namespace quillmar::recovery
