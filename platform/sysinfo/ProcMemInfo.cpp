#include "platform/sysinfo/ProcMemInfo.h"

#include <charconv>
#include <sstream>

#include "platform/core/AtomicFile.h"

namespace quillmar::platform {

ProcMemInfo::Fields ProcMemInfo::parse(std::string_view text) {
    Fields fields;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos || colon == 0) continue;
        std::istringstream rest(line.substr(colon + 1));
        std::string number;
        std::string unit;
        rest >> number >> unit;
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (error != std::errc() || end != number.data() + number.size() || number.empty()) continue;
        if (unit == "kB")
            value *= 1024;
        else if (!unit.empty())
            continue;
        fields[line.substr(0, colon)] = value;
    }
    return fields;
}

std::optional<ProcMemInfo::Fields> ProcMemInfo::read(const std::filesystem::path& procRoot) {
    auto file = readFileLimited(procRoot / "meminfo", 1024 * 1024);
    if (!file.ok()) return std::nullopt;
    return parse(*file.data);
}

std::uint64_t ProcMemInfo::field(const Fields& fields, std::string_view name) {
    auto it = fields.find(name);
    return it == fields.end() ? 0 : it->second;
}

}  // namespace quillmar::platform
