/*
 * Runs a program through pkexec by putting its resolved path before its arguments, then sorts the
 * result into an outcome; also parses the user id text for a program started that way.
 */
#include "platform/security/PkexecAdministratorPrompt.h"

#include <charconv>
#include <string_view>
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
    process.cancellation = request.cancellation;
    ProcessResult result = processes_.run(process);

    Outcome outcome;
    // A program that was not launched has no error output, so the launch error takes its place.
    outcome.standardError = result.launched ? std::move(result.standardError) : std::move(result.launchError);
    if (result.cancelled) {
        outcome.status = Outcome::Status::cancelled;
        return outcome;
    }
    // The status stays as Outcome starts it, but the error text set above goes along.
    if (!result.launched || result.timedOut || result.terminationSignal != 0) return outcome;
    if (result.exitStatus == kDismissed || result.exitStatus == kNotAuthorised) {
        outcome.status = Outcome::Status::cancelled;
        return outcome;
    }
    // Other exit statuses count as completed, failures included: an exit with 1 gives completed
    // with exitStatus 1.
    outcome.status = Outcome::Status::completed;
    outcome.exitStatus = result.exitStatus;
    outcome.standardOutput = std::move(result.standardOutput);
    return outcome;
}

std::optional<uid_t> PkexecAdministratorPrompt::requestingUser(const char* value) {
    const std::string_view text = value ? value : "";
    uid_t uid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
    // Parsing stops at the first character that is not a digit, so the end is checked too: "1000"
    // gives 1000, while "1000x", "-1" and a number too large for uid_t give nothing.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return uid;
}

}  // namespace quillmar::platform
