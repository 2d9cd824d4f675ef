/*
 * Turns a launchd property list into a checked LaunchJob and back. load() reads and parses a file
 * and passes the result to fromPropertyList(), which rejects the whole definition when a key it
 * reads has the wrong type or an unacceptable value, and ignores keys it does not know.
 * toPropertyList() writes the same set of keys, leaving out what is not set.
 */
#include "platform/launchd/LaunchJob.h"

#include <algorithm>

#include "platform/core/AtomicFile.h"
#include "platform/plist/PropertyList.h"

namespace quillmar::platform {
namespace {

// False means the key is there with the wrong type. A missing key is fine and leaves `into`
// untouched, and an empty string is accepted, so a caller that needs text must check for it.
bool readText(const nlohmann::json& plist, const char* key, std::optional<std::string>& into) {
    auto it = plist.find(key);
    if (it == plist.end()) return true;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
}

// Same contract as readText(). Only a real boolean passes: the number 1 is refused, and so is
// launchd's dictionary form of KeepAlive.
bool readFlag(const nlohmann::json& plist, const char* key, bool& into) {
    auto it = plist.find(key);
    if (it == plist.end()) return true;
    if (!it->is_boolean()) return false;
    into = it->get<bool>();
    return true;
}

// A name that means one account and nothing else wherever it is written (a unit file, a
// process's arguments).
bool isPlainAccountName(const std::string& name) {
    // A leading '-' is refused because a command line could read the name as an option. "_www"
    // passes; "-x" and "a b" do not.
    if (name.empty() || name.size() > 32 || name.front() == '-') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

}  // namespace

bool LaunchJob::isValidLabel(const std::string& label) {
    // The store derives file paths from the label, so '/' and a leading dot are refused:
    // "com.example.job" passes, "a/b" and "../x" do not. The explicit ranges keep the result
    // independent of the locale.
    if (label.empty() || label.size() > 255 || label.front() == '.') return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

nlohmann::json LaunchJob::toPropertyList() const {
    nlohmann::json plist{{"Label", label}, {"ProgramArguments", programArguments}};
    if (program) plist["Program"] = *program;
    // Optional values are written only when set and flags only when true, since fromPropertyList()
    // takes a missing key as not given.
    if (!environment.empty()) plist["EnvironmentVariables"] = environment;
    if (userName) plist["UserName"] = *userName;
    if (standardOutPath) plist["StandardOutPath"] = *standardOutPath;
    if (standardErrorPath) plist["StandardErrorPath"] = *standardErrorPath;
    if (runAtLoad) plist["RunAtLoad"] = true;
    if (keepAlive) plist["KeepAlive"] = true;
    if (startInterval) plist["StartInterval"] = *startInterval;
    if (exitTimeOut) plist["ExitTimeOut"] = *exitTimeOut;
    return plist;
}

std::optional<LaunchJob> LaunchJob::fromPropertyList(const nlohmann::json& plist) {
    if (!plist.is_object()) return std::nullopt;
    auto label = plist.find("Label");
    if (label == plist.end() || !label->is_string()) return std::nullopt;
    LaunchJob job;
    job.label = label->get<std::string>();
    if (!isValidLabel(job.label)) return std::nullopt;
    // A missing Program is allowed, an empty one is not.
    if (!readText(plist, "Program", job.program) || (job.program && job.program->empty())) return std::nullopt;
    if (auto arguments = plist.find("ProgramArguments"); arguments != plist.end()) {
        if (!arguments->is_array()) return std::nullopt;
        for (const auto& argument : *arguments) {
            if (!argument.is_string()) return std::nullopt;
            job.programArguments.push_back(argument.get<std::string>());
        }
    }
    // As launchd does: without arguments the program is its own argv[0].
    if (job.programArguments.empty() && job.program) job.programArguments = {*job.program};
    // Reached with an empty list when neither key gave anything to run. An accepted job thus has a
    // non-empty first argument, which JobSupervisor::spawnJob() needs when it replaces that
    // element.
    if (job.programArguments.empty() || job.programArguments.front().empty()) return std::nullopt;
    if (auto environment = plist.find("EnvironmentVariables"); environment != plist.end()) {
        if (!environment->is_object()) return std::nullopt;
        for (const auto& [key, value] : environment->items()) {
            if (!value.is_string()) return std::nullopt;
            job.environment[key] = value.get<std::string>();
        }
    }
    // The first bad value stops the chain, and the half-filled job is dropped, so no caller sees
    // part of a definition.
    if (!readText(plist, "UserName", job.userName) || !readText(plist, "StandardOutPath", job.standardOutPath) ||
        !readText(plist, "StandardErrorPath", job.standardErrorPath) || !readFlag(plist, "RunAtLoad", job.runAtLoad) ||
        !readFlag(plist, "KeepAlive", job.keepAlive))
        return std::nullopt;
    if (job.userName && !isPlainAccountName(*job.userName)) return std::nullopt;
    if (auto interval = plist.find("StartInterval"); interval != plist.end()) {
        // The range is checked in 64 bits before the cast to int; the upper bound, 365 days or
        // 31536000 seconds, fits. Zero must be refused because JobSupervisor::runSchedule() adds
        // the interval until the time lies ahead, which would never end.
        if (!interval->is_number_integer() || interval->get<std::int64_t>() < 1 ||
            interval->get<std::int64_t>() > 365 * 24 * 3600)
            return std::nullopt;
        job.startInterval = static_cast<int>(interval->get<std::int64_t>());
    }
    if (auto timeout = plist.find("ExitTimeOut"); timeout != plist.end()) {
        // As above, checked before narrowing, so an oversized value is refused rather than cut
        // down to a wrong one.
        if (!timeout->is_number_integer() || timeout->get<std::int64_t>() < 1 ||
            timeout->get<std::int64_t>() > kLongestExitTimeOut)
            return std::nullopt;
        job.exitTimeOut = static_cast<int>(timeout->get<std::int64_t>());
    }
    return job;
}

std::optional<LaunchJob> LaunchJob::load(const std::filesystem::path& file, std::string* error) {
    // Reads with a limit of 1 MiB (1048576 bytes). `error` may be null, and it is written only on
    // failure.
    auto read = readFileLimited(file, 1024 * 1024);
    if (!read.data) {
        if (error) *error = read.error.empty() ? "cannot read " + file.string() : read.error;
        return std::nullopt;
    }
    auto plist = PropertyList::parse(*read.data);
    // Text that does not parse and a list with refused values both end here as an empty job, with
    // the same message.
    auto job = plist ? fromPropertyList(*plist) : std::nullopt;
    if (!job && error) *error = "not a valid job definition: " + file.string();
    return job;
}

}  // namespace quillmar::platform
