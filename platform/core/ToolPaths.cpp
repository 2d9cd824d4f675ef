/*
 * Turns a tool path as callers write it into the path to use on this system. resolve() takes the
 * first rule that applies: an override, a relative path kept as it is, a listed tool found in the
 * system folders, and last the mapping of the host root.
 */
#include "platform/core/ToolPaths.h"

#include <unistd.h>

#include <array>
#include <cstdlib>

namespace quillmar::platform {
namespace {

// Tools whose Linux namesake behaves as the callers expect; looked up by name on the system.
constexpr std::array kSystemTools = {"kill",   "pgrep", "pkill",   "lsof",   "nc",    "bash",  "sh",    "env", "true",
                                     "false",  "sleep", "cat",     "rm",     "mkdir", "chmod", "chown", "ps",  "id",
                                     "whoami", "sync",  "install", "shasum", "awk",   "mv",    "printf"};

std::filesystem::path findOnSystem(std::string_view name) {
    // The order decides: a tool in both /usr/bin and /usr/local/bin resolves to the former. An
    // empty path means none was executable.
    for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/local/bin"}) {
        std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

}  // namespace

ToolPaths::ToolPaths(HostRoot root) : root_(std::move(root)) {}

ToolPaths ToolPaths::fromEnvironment() {
    return ToolPaths(HostRoot::fromEnvironment());
}

ToolPaths ToolPaths::fromEnvironment(const ProcessEnvironment& environment) {
    return ToolPaths(HostRoot::fromEnvironment(environment));
}

void ToolPaths::setOverride(const std::string& macPath, std::filesystem::path actual) {
    // The key is the exact spelling passed to resolve(); setting it again replaces the earlier
    // target.
    overrides_[macPath] = std::move(actual);
}

std::filesystem::path ToolPaths::resolve(std::string_view macPath) const {
    if (auto it = overrides_.find(macPath); it != overrides_.end()) return it->second;
    if (!macPath.starts_with('/')) return std::filesystem::path(macPath);
    const std::string name = std::filesystem::path(macPath).filename().string();
    // "/usr/bin/awk" qualifies and may be found as "/bin/awk", since only the file name is
    // searched for; "/usr/local/bin/bash" does not and goes to the host root.
    const bool systemBinFolder = macPath.starts_with("/bin/") || macPath.starts_with("/usr/bin/") ||
                                 macPath.starts_with("/usr/sbin/") || macPath.starts_with("/sbin/");
    if (systemBinFolder) {
        for (const char* tool : kSystemTools) {
            if (name == tool) {
                // A listed tool that is not installed falls through to the host root as well.
                if (auto found = findOnSystem(name); !found.empty()) return found;
            }
        }
    }
    return root_.resolve(macPath);
}

}  // namespace quillmar::platform
