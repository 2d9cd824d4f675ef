#pragma once

#include <filesystem>

#include "platform/sysinfo/HostStatistics.h"

namespace quillmar::platform {

// Host statistics of the real Linux host, from "/proc/stat" and "/proc/meminfo" below an
// injectable root.
class ProcHostStatistics final : public HostStatistics {
public:
    explicit ProcHostStatistics(std::filesystem::path procRoot = "/proc", std::uint64_t pageSize = 0);

    std::optional<HostCPULoadInfo> cpuLoadInfo() override;
    std::optional<VMStatistics64> vmStatistics64() override;
    std::uint64_t pageSize() override { return pageSize_; }

private:
    std::filesystem::path procRoot_;
    std::uint64_t pageSize_;
};

}  // namespace quillmar::platform
