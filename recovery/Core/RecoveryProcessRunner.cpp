/*
 * Runs one system tool at a time and returns its exit code and combined output as a plain value.
 * runProcess makes a private output file, lends its descriptor to the platform runner and reads
 * the file back once the tool has ended; outputLines then splits the text for callers that search
 * by line.
 */
#include "recovery/Core/RecoveryProcessRunner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/security/UniqueFd.h"
#include "shared/Text/UnicodeText.h"
#include "shared/Text/Utf8Text.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::recovery {
namespace {

// Reads at most `limit` bytes of the file from its start.
std::string readFrom(int fd, std::size_t limit) {
    std::string bytes;
    char buffer[1 << 16];
    off_t offset = 0;
    while (bytes.size() < limit) {
        // pread takes its own offset, so reading starts at the first byte wherever the tool's
        // writing left the descriptor's position.
        ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    // The last chunk can overshoot: with a limit of 100000, two full reads of 65536 give 131072
    // bytes, cut back here.
    if (bytes.size() > limit) bytes.resize(limit);
    return bytes;
}

}  // namespace

RecoveryProcessRunner::RecoveryProcessRunner(platform::ProcessRunner& processes, std::filesystem::path temporaryFolder)
    : processes_(processes), temporaryFolder_(std::move(temporaryFolder)) {}

RecoveryProcessResult RecoveryProcessRunner::runProcess(const std::string& executable,
                                                        const std::vector<std::string>& arguments,
                                                        double timeoutSeconds) const {
    const std::filesystem::path outputFile =
        temporaryFolder_ / (std::string(kOutputFilePrefix) + shared::Uuid::random().string());
    // O_EXCL refuses a name that already exists, so another file is never opened or overwritten,
    // and mode 0600 keeps other users out.
    platform::UniqueFd output(::open(outputFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!output) return {};
    // The name is only needed to make the file; nobody else may find or change it meanwhile.
    ::unlink(outputFile.c_str());

    platform::ProcessRequest request;
    request.executable = executable;
    request.arguments = arguments;
    request.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(timeoutSeconds * 1000));
    request.terminationGrace = std::chrono::milliseconds(static_cast<std::int64_t>(kTerminationGraceSeconds * 1000));
    request.outputDescriptor = output.get();
    const platform::ProcessResult ran = processes_.run(request);
    if (!ran.launched) return {};

    RecoveryProcessResult result;
    // A tool ended by a signal reports as a shell would: signal 9 becomes 137. A negative status
    // without a signal becomes 1, so neither can pass for success.
    result.exitCode = ran.terminationSignal != 0 ? 128 + ran.terminationSignal : ran.exitStatus;
    if (ran.exitStatus < 0 && ran.terminationSignal == 0) result.exitCode = 1;
    std::string text = readFrom(output.get(), kOutputLimit);
    if (shared::Utf8Text::isValid(text)) result.output = std::move(text);
    return result;
}

std::vector<std::string> RecoveryProcessRunner::outputLines(const std::string& output) {
    return shared::UnicodeText::trimmedLines(output);
}

}  // namespace quillmar::recovery
