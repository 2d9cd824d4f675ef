#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::platform {

// The kernel's memory figures ("/proc/meminfo"), in bytes by field name ("MemFree", "SwapTotal" …).
class ProcMemInfo {
public:
    using Fields = std::map<std::string, std::uint64_t, std::less<>>;

    // Lines of the form "Name:   1234 kB"; lines that do not fit are skipped.
    static Fields parse(std::string_view text);
    // Absent when the file cannot be read.
    static std::optional<Fields> read(const std::filesystem::path& procRoot);
    // 0 for a field that is missing.
    static std::uint64_t field(const Fields& fields, std::string_view name);
};

}  // namespace quillmar::platform
