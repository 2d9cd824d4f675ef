/*
 * Reads the kernel's "meminfo" text into a map from field name to value, cutting each line into
 * name, number and unit through views of the one buffer. The whole file is parsed on each read,
 * and lookups then go to the finished map.
 */
#include "platform/sysinfo/ProcMemInfo.h"

#include <charconv>

#include "platform/core/AtomicFile.h"

namespace quillmar::platform {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The next run of non-blank characters, or nothing; `rest` continues after it.
std::string_view nextWord(std::string_view& rest) {
    std::size_t start = 0;
    while (start < rest.size() && isBlank(rest[start])) ++start;
    std::size_t end = start;
    while (end < rest.size() && !isBlank(rest[end])) ++end;
    const auto word = rest.substr(start, end - start);
    rest.remove_prefix(end);
    return word;
}

}  // namespace

// Read every tick, so the text is taken apart in place.
ProcMemInfo::Fields ProcMemInfo::parse(std::string_view text) {
    Fields fields;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // The last line may lack a newline; then everything left is removed, which ends the loop.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        std::string_view rest = line.substr(colon + 1);
        const auto number = nextWord(rest);
        const auto unit = nextWord(rest);
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        // The number has to be used up to its last character, so "12x" drops the line rather than
        // counting as 12.
        if (error != std::errc() || end != number.data() + number.size() || number.empty()) continue;
        // "MemFree: 2 kB" is stored as 2048. A line without a unit is a plain count and stays as
        // it is; another unit drops the line.
        if (unit == "kB")
            value *= 1024;
        else if (!unit.empty())
            continue;
        // When a name comes twice, the later line wins.
        fields.insert_or_assign(std::string(line.substr(0, colon)), value);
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
