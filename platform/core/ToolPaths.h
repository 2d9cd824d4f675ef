#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/core/HostRoot.h"

namespace quillmar::platform {

class ProcessEnvironment;

// Maps the absolute Mac tool paths the product runs ("/usr/bin/pmset", "/usr/local/quillmar/battery")
// onto what runs here: Linux tools with the same meaning run as themselves (kill, pgrep, lsof,
// nc, the shells); every Mac-only tool is a stand-in installed at its Mac path below the host root.
class ToolPaths {
public:
    explicit ToolPaths(HostRoot root);
    static ToolPaths fromEnvironment();
    static ToolPaths fromEnvironment(const ProcessEnvironment& environment);

    std::filesystem::path resolve(std::string_view macPath) const;

    // Points one tool elsewhere (tests, or a tool installed in an unusual place).
    void setOverride(const std::string& macPath, std::filesystem::path actual);

private:
    HostRoot root_;
    std::map<std::string, std::filesystem::path, std::less<>> overrides_;
};

}  // namespace quillmar::platform
