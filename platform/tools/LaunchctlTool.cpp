/*
 * Turns a launchctl command line into one call on Launchd and its result into an exit status.
 * LaunchctlTool::run picks the command by its name and argument count, submit builds a LaunchJob
 * from its options, and serviceLabel takes the label out of a "system/" target. Whatever matches
 * no form ends in the usage text and status 64.
 */
#include "platform/tools/LaunchctlTool.h"

namespace quillmar::platform {
namespace {

constexpr std::string_view kSystemPrefix = "system/";

int usage(std::ostream& err) {
    err << "usage: launchctl submit -l <label> [-o <path>] [-e <path>] -- <program> [<argument>...]\n"
           "       launchctl bootstrap system <plist> | bootout system/<label> | bootout system <plist>\n"
           "       launchctl kickstart [-k] system/<label> | print system/<label> | list\n";
    return 64;
}

// Passes launchd's own code through as the exit status; the message is printed only on failure.
int report(const LaunchdResult& result, std::ostream& err) {
    if (!result.ok()) err << result.message << "\n";
    return result.code;
}

// Gives the part after "system/", or nothing when the prefix is missing or the label is not valid.
std::optional<std::string> serviceLabel(const std::string& target) {
    if (!target.starts_with(kSystemPrefix)) return std::nullopt;
    std::string label = target.substr(kSystemPrefix.size());
    if (!LaunchJob::isValidLabel(label)) return std::nullopt;
    return label;
}

int submit(const std::vector<std::string>& arguments, std::ostream& err, Launchd& launchd) {
    LaunchJob job;
    // Index 0 holds the word "submit" itself. Options are read in pairs up to "--": for "submit -l
    // a -- /bin/x y" the loop stops at 3 and the program's arguments start at 4.
    std::size_t i = 1;
    for (; i < arguments.size() && arguments[i] != "--"; ++i) {
        const std::string& option = arguments[i];
        if (i + 1 >= arguments.size()) return usage(err);
        const std::string& value = arguments[++i];
        if (option == "-l")
            job.label = value;
        else if (option == "-o")
            job.standardOutPath = value;
        else if (option == "-e")
            job.standardErrorPath = value;
        else
            return usage(err);
    }
    // Reaching the end means "--" never came, so there is no program to run.
    if (i >= arguments.size() || job.label.empty()) return usage(err);
    job.programArguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
    if (job.programArguments.empty()) return usage(err);
    return report(launchd.submit(job), err);
}

}  // namespace

int LaunchctlTool::run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                       Launchd& launchd, pid_t caller) {
    if (arguments.empty()) return usage(err);
    const std::string& command = arguments[0];
    if (command == "submit") return submit(arguments, err, launchd);
    if (command == "list" && arguments.size() == 1) {
        out << "PID\tStatus\tLabel\n";
        for (const auto& job : launchd.list()) {
            const bool running = job.status == LaunchJobState::Status::running;
            // A job that exited with 3 shows 3, one ended by signal 9 shows -9, and one with
            // neither shows 0.
            out << (running ? std::to_string(job.pid) : "-") << "\t"
                << job.exitStatus.value_or(job.terminationSignal ? -*job.terminationSignal : 0) << "\t" << job.job.label
                << "\n";
        }
        return 0;
    }
    if (command == "bootstrap" && arguments.size() == 3 && arguments[1] == "system")
        return report(launchd.bootstrap(arguments[2]), err);
    if (command == "bootout" && arguments.size() == 3 && arguments[1] == "system")
        return report(launchd.bootout(arguments[2], caller), err);
    // The commands left take their target last, so one lookup serves them, with or without
    // kickstart's -k.
    if (arguments.size() == 2 || (arguments.size() == 3 && command == "kickstart")) {
        auto label = serviceLabel(arguments.back());
        if (!label) return usage(err);
        if (command == "bootout" && arguments.size() == 2) return report(launchd.remove(*label, caller), err);
        if (command == "print" && arguments.size() == 2) {
            auto state = launchd.state(*label);
            if (!state) {
                err << "Could not find service \"" << *label << "\" in domain for system\n";
                return Launchd::kNotFound;
            }
            out << state->description();
            return 0;
        }
        if (command == "kickstart") {
            const bool kill = arguments.size() == 3;
            if (kill && arguments[1] != "-k") return usage(err);
            return report(launchd.kickstart(*label, kill), err);
        }
    }
    return usage(err);
}

}  // namespace quillmar::platform
