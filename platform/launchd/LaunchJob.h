#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::platform {

// A launchd job description, the part of a job's property list we run jobs from:
// "Label", "Program", "ProgramArguments", "EnvironmentVariables", "UserName",
// "StandardOutPath", "StandardErrorPath", when it runs: "RunAtLoad", "KeepAlive",
// "StartInterval", and how long a stop waits for it: "ExitTimeOut".
struct LaunchJob {
    static constexpr int kLongestExitTimeOut = 3600;

    std::string label;
    std::optional<std::string> program;         // the file run; absent: programArguments[0]
    std::vector<std::string> programArguments;  // argv, [0] included; never empty
    std::map<std::string, std::string> environment;
    std::optional<std::string> userName;  // absent: root's job (launchd's system domain)
    std::optional<std::string> standardOutPath;
    std::optional<std::string> standardErrorPath;
    bool runAtLoad = false;  // started when loaded (and so at boot)
    bool keepAlive = false;  // started when loaded and again whenever it ends
    // Started every so many seconds (a run still going when the time comes is left alone).
    std::optional<int> startInterval;
    // Seconds a stop waits between SIGTERM and SIGKILL; absent: the service manager's default.
    std::optional<int> exitTimeOut;

    bool operator==(const LaunchJob&) const = default;

    // A label names files of the job's state, so it is a plain reverse-DNS name: letters,
    // digits, ".", "-" and "_", not starting with ".", at most 255 characters.
    static bool isValidLabel(const std::string& label);

    const std::string& executable() const { return program ? *program : programArguments.front(); }
    // launchd starts such a job as soon as it is loaded.
    bool startsWhenLoaded() const { return runAtLoad || keepAlive; }

    nlohmann::json toPropertyList() const;
    // Absent when "Label" is missing, neither "Program" nor "ProgramArguments" names a program,
    // a value has the wrong type, the label is not valid or the interval or exit time-out is
    // not a positive number of seconds (the time-out at most an hour).
    static std::optional<LaunchJob> fromPropertyList(const nlohmann::json& plist);
    // Reads a job definition file (XML or binary property list).
    static std::optional<LaunchJob> load(const std::filesystem::path& file, std::string* error = nullptr);
};

}  // namespace quillmar::platform
