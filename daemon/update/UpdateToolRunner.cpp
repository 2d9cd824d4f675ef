/*
 * Runs one outside tool per call and folds what happened, whether exit, signal or time-out, into a
 * single exit code plus text. runProgramAt only turns a location on disk into the path the process
 * runner expects, then hands over to runAllowingFailure, which does the launch. Nothing is kept
 * between calls but the reference to the environment, which must outlive the runner.
 */
#include "daemon/update/UpdateToolRunner.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "daemon/update/UpdateFileError.h"
#include "shared/Text/Utf8Text.h"

namespace quillmar::update {
namespace {

std::chrono::milliseconds timeoutFor(double seconds) {
    // A day is longer than any tool run the installer makes; it also bounds nonsense values.
    constexpr double kLongest = 24 * 3600;
    // Written as a negation so that NaN also ends up as zero; `seconds <= 0` would let it through
    // to the cast.
    if (!(seconds > 0)) return std::chrono::milliseconds(0);
    // Capping before the cast keeps infinity and huge values in range; 1.5 becomes 1500 ms, and
    // anything under a millisecond becomes 0.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(seconds, kLongest) * 1000));
}

}  // namespace

UpdateProcessResult UpdateToolRunner::runAllowingFailure(const std::string& executable,
                                                         const std::vector<std::string>& arguments,
                                                         const std::optional<std::string>& standardInput,
                                                         double timeoutSeconds) const {
    platform::ProcessRequest request;
    request.executable = executable;
    request.arguments = arguments;
    request.standardInput = standardInput;
    request.timeout = timeoutFor(timeoutSeconds);
    request.terminationGrace = std::chrono::milliseconds(2000);
    request.outputLimit = std::numeric_limits<std::size_t>::max();
    platform::ProcessResult run = environment_.processRunner->run(request);
    if (!run.launched) throw UpdateFileError::process("cannot start " + executable + ": " + run.launchError);

    UpdateProcessResult result;
    // A signal's number takes the place of the exit status, so a child ended by signal 9 reports
    // 9. A tool that was timed out yet still exited with 0 reports 1, since a cut-off run must not
    // pass for a success.
    if (run.terminationSignal != 0)
        result.exitCode = run.terminationSignal;
    else
        result.exitCode = run.exitStatus == 0 && run.timedOut ? 1 : run.exitStatus;
    // Output that is not valid UTF-8 is dropped whole, each stream on its own, so callers get text
    // or nothing from it.
    if (shared::Utf8Text::isValid(run.standardOutput)) result.standardOutput = std::move(run.standardOutput);
    if (shared::Utf8Text::isValid(run.standardError)) result.standardError = std::move(run.standardError);
    result.combinedOutput = result.standardOutput + "\n" + result.standardError;
    return result;
}

UpdateProcessResult UpdateToolRunner::runProgramAt(const std::filesystem::path& program,
                                                   const std::vector<std::string>& arguments,
                                                   const std::optional<std::string>& standardInput,
                                                   double timeoutSeconds) const {
    // The runner places Mac paths below the host root, so the program is named by its Mac path.
    std::string macPath = program.lexically_normal().string();
    const std::filesystem::path& root = environment_.root.root();
    if (root != "/") {
        const std::filesystem::path relative = program.lexically_normal().lexically_relative(root);
        // Under a root of /tmp/host, /tmp/host/usr/bin/x becomes /usr/bin/x, while /tmp/other/x
        // gives ../other/x and is refused. An empty result means the two paths cannot be related
        // at all.
        if (relative.empty() || *relative.begin() == "..")
            throw UpdateFileError::process("program outside the host root: " + program.string());
        macPath = "/" + relative.generic_string();
    }
    return runAllowingFailure(macPath, arguments, standardInput, timeoutSeconds);
}

}  // namespace quillmar::update
