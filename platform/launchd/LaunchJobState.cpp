/*
 * Turns a job's state into a property list and back, and into the text launchctl prints.
 * toPropertyList() and fromPropertyList() mirror each other key by key, so a field added to one
 * has to be added to the other or it is lost when the state is stored and read again. Reading
 * needs four keys; the others may be missing and then leave their field at its default.
 */
#include "platform/launchd/LaunchJobState.h"

#include <sstream>

namespace quillmar::platform {

nlohmann::json LaunchJobState::toPropertyList() const {
    nlohmann::json plist{{"Job", job.toPropertyList()},
                         {"State", status == Status::running ? "running" : "exited"},
                         {"PID", static_cast<std::int64_t>(pid)},
                         {"ProcessStartTime", processStartTime}};
    // Optional values are written only when set, so that a missing key reads back as absent and
    // not as 0, which would mean a run that exited with code 0.
    if (exitStatus) plist["ExitStatus"] = *exitStatus;
    if (terminationSignal) plist["TerminationSignal"] = *terminationSignal;
    if (starts > 0) plist["Starts"] = starts;
    if (lastStartError) plist["LastStartError"] = *lastStartError;
    // Pid and start time go out as a pair, because fromPropertyList() takes a supervisor only when
    // both keys are there.
    if (supervisorPid > 0) {
        plist["SupervisorPID"] = static_cast<std::int64_t>(supervisorPid);
        plist["SupervisorStartTime"] = supervisorStartTime;
    }
    return plist;
}

std::optional<LaunchJobState> LaunchJobState::fromPropertyList(const nlohmann::json& plist) {
    if (!plist.is_object()) return std::nullopt;
    auto job = plist.find("Job");
    auto state = plist.find("State");
    auto pid = plist.find("PID");
    auto start = plist.find("ProcessStartTime");
    if (job == plist.end() || state == plist.end() || !state->is_string() || pid == plist.end() ||
        !pid->is_number_integer() || start == plist.end() || !start->is_number_integer())
        return std::nullopt;
    LaunchJobState result;
    // The nested description passes the same checks as a definition file's, so a state whose label
    // or program is unusable is refused as a whole.
    auto description = LaunchJob::fromPropertyList(*job);
    if (!description) return std::nullopt;
    result.job = std::move(*description);
    const std::string text = state->get<std::string>();
    // Refused here because the next line would take an unknown word for "exited".
    if (text != "running" && text != "exited") return std::nullopt;
    result.status = text == "running" ? Status::running : Status::exited;
    result.pid = static_cast<pid_t>(pid->get<std::int64_t>());
    result.processStartTime = start->get<std::uint64_t>();
    // From here on a key that is missing or has the wrong type is passed over, and the rest of the
    // state is still returned.
    if (auto it = plist.find("ExitStatus"); it != plist.end() && it->is_number_integer())
        result.exitStatus = it->get<int>();
    if (auto it = plist.find("TerminationSignal"); it != plist.end() && it->is_number_integer())
        result.terminationSignal = it->get<int>();
    if (auto it = plist.find("Starts"); it != plist.end() && it->is_number_integer())
        result.starts = it->get<std::uint64_t>();
    if (auto it = plist.find("LastStartError"); it != plist.end() && it->is_string())
        result.lastStartError = it->get<std::string>();
    auto supervisor = plist.find("SupervisorPID");
    auto supervisorStart = plist.find("SupervisorStartTime");
    if (supervisor != plist.end() && supervisor->is_number_integer() && supervisorStart != plist.end() &&
        supervisorStart->is_number_integer()) {
        result.supervisorPid = static_cast<pid_t>(supervisor->get<std::int64_t>());
        result.supervisorStartTime = supervisorStart->get<std::uint64_t>();
    }
    return result;
}

std::string LaunchJobState::description() const {
    std::ostringstream text;
    text << "system/" << job.label << " = {\n";
    text << "\tstate = " << (status == Status::running ? "running" : "not running") << "\n";
    // Without a program, executable() takes the front of the arguments, which an empty vector does
    // not have; a default-constructed job therefore prints an empty program.
    text << "\tprogram = " << (job.programArguments.empty() ? "" : job.executable()) << "\n";
    if (job.userName) text << "\tusername = " << *job.userName << "\n";
    if (status == Status::running) text << "\tpid = " << pid << "\n";
    text << "\truns = " << starts << "\n";
    if (job.startInterval) text << "\trun interval = " << *job.startInterval << " seconds\n";
    if (job.keepAlive) text << "\tkeepalive = true\n";
    if (lastStartError) text << "\tlast start error = " << *lastStartError << "\n";
    if (exitStatus) text << "\tlast exit code = " << *exitStatus << "\n";
    if (terminationSignal) text << "\tlast terminating signal = " << *terminationSignal << "\n";
    if (job.standardOutPath) text << "\tstdout path = " << *job.standardOutPath << "\n";
    if (job.standardErrorPath) text << "\tstderr path = " << *job.standardErrorPath << "\n";
    text << "}\n";
    return text.str();
}

}  // namespace quillmar::platform
