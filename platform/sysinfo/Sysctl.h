#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::platform {

// "vm.swapusage": swap space in bytes.
struct XswUsage {
    std::uint64_t total = 0;
    std::uint64_t avail = 0;
    std::uint64_t used = 0;
    std::uint32_t pageSize = 0;
    bool encrypted = false;
};

// Kernel values by name, the stand-in for sysctlbyname.
class Sysctl {
public:
    virtual ~Sysctl() = default;

    // A string value ("hw.model", "machdep.cpu.brand_string") as the kernel hands it out:
    // the bytes including the terminating zero byte, so its size is what a size query
    // answers. Absent when the name is unknown or cannot be read.
    virtual std::optional<std::string> stringValue(std::string_view name) = 0;
    // Absent when the figure cannot be read.
    virtual std::optional<XswUsage> swapUsage() = 0;
};

}  // namespace quillmar::platform
