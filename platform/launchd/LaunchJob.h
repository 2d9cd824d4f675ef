#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::platform {

// A launchd job description, the part of a job's property list we run jobs from:
// "Label", "ProgramArguments", "EnvironmentVariables", "StandardOutPath", "StandardErrorPath".
struct LaunchJob {
    std::string label;
    std::vector<std::string> programArguments;  // [0] is the program's Mac path
    std::map<std::string, std::string> environment;
    std::optional<std::string> standardOutPath;
    std::optional<std::string> standardErrorPath;

    bool operator==(const LaunchJob&) const = default;

    // A label names files of the job's state, so it is a plain reverse-DNS name: letters,
    // digits, ".", "-" and "_", not starting with ".", at most 255 characters.
    static bool isValidLabel(const std::string& label);

    nlohmann::json toPropertyList() const;
    // Absent when "Label" or "ProgramArguments" is missing, a value has the wrong type, or
    // the label is not valid.
    static std::optional<LaunchJob> fromPropertyList(const nlohmann::json& plist);
    // Reads a job definition file (XML or binary property list).
    static std::optional<LaunchJob> load(const std::filesystem::path& file, std::string* error = nullptr);
};

}  // namespace quillmar::platform
