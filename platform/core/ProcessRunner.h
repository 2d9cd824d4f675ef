#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/CancelSignal.h"
#include "platform/core/ToolPaths.h"

namespace quillmar::platform {

struct ProcessRequest {
    std::string executable;              // a Mac path; resolved through ToolPaths
    bool executableResolved = false;     // `executable` is a path on this machine already: taken as it is
    std::vector<std::string> arguments;  // argv[1…]; never joined into shell text
    std::optional<std::map<std::string, std::string>> environment;  // absent: inherit ours
    std::optional<std::string> standardInput;
    std::optional<std::string> workingDirectory;
    std::chrono::milliseconds timeout{10'000};
    std::chrono::milliseconds terminationGrace{2'000};  // between SIGTERM and SIGKILL
    std::size_t outputLimit = 8 * 1024 * 1024;          // per stream; the rest is discarded
    // Both output streams go to this descriptor (ours; it stays open) as the program writes
    // them, instead of being collected: a log that keeps what was written even when whoever
    // waits for the program is killed.
    std::optional<int> outputDescriptor;
    // Once given, the process is ended as on a time-out (terminate, then kill after the grace).
    std::shared_ptr<const CancelSignal> cancellation;
};

struct ProcessResult {
    bool launched = false;
    std::string launchError;
    pid_t pid = -1;
    int exitStatus = -1;        // valid when the process exited
    int terminationSignal = 0;  // non-zero when a signal ended it
    bool timedOut = false;
    bool cancelled = false;  // ended by its request's cancellation
    bool outputTruncated = false;
    std::string standardOutput;
    std::string standardError;

    bool succeeded() const { return launched && !timedOut && !cancelled && terminationSignal == 0 && exitStatus == 0; }
};

// Runs outside tools. Production code receives one of these so tests can record calls
// and answer them without starting anything.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    virtual ProcessResult run(const ProcessRequest& request) = 0;
};

// Starts the process in its own process group with argv (no shell), collects both outputs,
// and on time-out sends SIGTERM to the group, waits the grace period, then SIGKILL.
class SystemProcessRunner final : public ProcessRunner {
public:
    explicit SystemProcessRunner(ToolPaths tools = ToolPaths::fromEnvironment());
    ProcessResult run(const ProcessRequest& request) override;

private:
    ToolPaths tools_;
};

}  // namespace quillmar::platform
