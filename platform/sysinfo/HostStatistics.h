#pragma once

#include <cstdint>
#include <optional>

namespace quillmar::platform {

// Cumulative processor ticks of the whole host (HOST_CPU_LOAD_INFO). The counters are
// 32 bits wide and wrap, so callers take differences in unsigned 32-bit arithmetic.
struct HostCPULoadInfo {
    std::uint32_t user = 0;
    std::uint32_t system = 0;
    std::uint32_t idle = 0;
    std::uint32_t nice = 0;
};

// Page counts of the host's memory (HOST_VM_INFO64): active = memory of applications,
// wired = held by the kernel, compressor = held compressed, inactive + speculative = file
// cache, free = unused.
struct VMStatistics64 {
    std::uint64_t freeCount = 0;
    std::uint64_t activeCount = 0;
    std::uint64_t inactiveCount = 0;
    std::uint64_t wireCount = 0;
    std::uint64_t speculativeCount = 0;
    std::uint64_t compressorPageCount = 0;
};

// Host statistics calls; each answer is absent when the kernel does not give it.
class HostStatistics {
public:
    virtual ~HostStatistics() = default;
    virtual std::optional<HostCPULoadInfo> cpuLoadInfo() = 0;
    virtual std::optional<VMStatistics64> vmStatistics64() = 0;
    virtual std::uint64_t pageSize() = 0;
};

}  // namespace quillmar::platform
