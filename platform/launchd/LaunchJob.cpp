#include "platform/launchd/LaunchJob.h"

#include <algorithm>

#include "platform/core/AtomicFile.h"
#include "platform/plist/PropertyList.h"

namespace quillmar::platform {

bool LaunchJob::isValidLabel(const std::string& label) {
    if (label.empty() || label.size() > 255 || label.front() == '.') return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

nlohmann::json LaunchJob::toPropertyList() const {
    nlohmann::json plist{{"Label", label}, {"ProgramArguments", programArguments}};
    if (!environment.empty()) plist["EnvironmentVariables"] = environment;
    if (standardOutPath) plist["StandardOutPath"] = *standardOutPath;
    if (standardErrorPath) plist["StandardErrorPath"] = *standardErrorPath;
    return plist;
}

std::optional<LaunchJob> LaunchJob::fromPropertyList(const nlohmann::json& plist) {
    if (!plist.is_object()) return std::nullopt;
    auto label = plist.find("Label");
    auto arguments = plist.find("ProgramArguments");
    if (label == plist.end() || !label->is_string() || arguments == plist.end() || !arguments->is_array() ||
        arguments->empty())
        return std::nullopt;
    LaunchJob job;
    job.label = label->get<std::string>();
    if (!isValidLabel(job.label)) return std::nullopt;
    for (const auto& argument : *arguments) {
        if (!argument.is_string()) return std::nullopt;
        job.programArguments.push_back(argument.get<std::string>());
    }
    if (auto environment = plist.find("EnvironmentVariables"); environment != plist.end()) {
        if (!environment->is_object()) return std::nullopt;
        for (const auto& [key, value] : environment->items()) {
            if (!value.is_string()) return std::nullopt;
            job.environment[key] = value.get<std::string>();
        }
    }
    for (auto [key, field] :
         {std::pair{"StandardOutPath", &job.standardOutPath}, std::pair{"StandardErrorPath", &job.standardErrorPath}}) {
        auto it = plist.find(key);
        if (it == plist.end()) continue;
        if (!it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    return job;
}

std::optional<LaunchJob> LaunchJob::load(const std::filesystem::path& file, std::string* error) {
    auto read = readFileLimited(file, 1024 * 1024);
    if (!read.data) {
        if (error) *error = read.error.empty() ? "cannot read " + file.string() : read.error;
        return std::nullopt;
    }
    auto plist = PropertyList::parse(*read.data);
    auto job = plist ? fromPropertyList(*plist) : std::nullopt;
    if (!job && error) *error = "not a valid job definition: " + file.string();
    return job;
}

}  // namespace quillmar::platform
