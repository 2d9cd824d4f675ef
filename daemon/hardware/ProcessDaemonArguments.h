#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "daemon/hardware/DaemonArguments.h"

namespace quillmar::hardware {

// The command line the kernel recorded for this process ("<proc>/<our pid>/cmdline"), read on
// the first question and kept: a process's arguments do not change once it runs.
class ProcessDaemonArguments final : public DaemonArguments {
public:
    explicit ProcessDaemonArguments(std::filesystem::path procRoot = "/proc");

    std::vector<std::string> arguments() const override;

private:
    const std::filesystem::path procRoot_;
    mutable std::once_flag once_;
    mutable std::vector<std::string> arguments_;
};

}  // namespace quillmar::hardware
