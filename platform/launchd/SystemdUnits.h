#pragma once

#include <optional>
#include <string>

#include "platform/launchd/LaunchJob.h"

namespace quillmar::platform {

// The systemd units that run a launchd job on a machine whose init is systemd: a service for
// the program (its arguments, user, environment and output from the job; "KeepAlive" as
// Restart=always; "RunAtLoad" or "KeepAlive" as wanted at boot) and, for "StartInterval", a
// timer that starts the service every so many seconds. A pure function of the job.
struct SystemdUnitFiles {
    std::string serviceName;  // "<label>.service"
    std::string service;
    std::optional<std::string> timerName;  // "<label>.timer", with "StartInterval" only
    std::optional<std::string> timer;
};

class SystemdUnits {
public:
    static std::string serviceName(const std::string& label) { return label + ".service"; }
    static std::string timerName(const std::string& label) { return label + ".timer"; }

    // Absent, with the reason, when a value cannot be written into a unit file as it is (a
    // control character, a program or output path that is not absolute, an environment
    // variable whose name is not one).
    static std::optional<SystemdUnitFiles> generate(const LaunchJob& job, std::string* error = nullptr);
};

}  // namespace quillmar::platform
