/*
 * Turns the kernel's mount table into entries in three cuts: the text at line feeds, each line at
 * blanks, and then each field's escapes. Decoding comes last, so an escaped blank or line feed
 * inside a path cannot pass for a separator. A line without the required shape drops out alone. An
 * unreadable table gives nothing, while a readable one without usable lines gives an empty list.
 */
#include "platform/core/MountInfo.h"

#include <charconv>

#include "platform/core/AtomicFile.h"

namespace quillmar::platform {
namespace {

// The kernel writes a blank, a tab, a line feed and a backslash in a field as three octal digits.
std::string decodeField(std::string_view field) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string decoded;
    decoded.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The size test makes sure three characters follow the backslash; a shorter or non-octal
        // sequence is copied as it stands. For "\040" the sum is 0 * 64 + 4 * 8 + 0 = 32, a blank,
        // and the loop's own step adds the fourth character to the three skipped.
        if (field[i] == '\\' && field.size() - i > 3 && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            decoded.push_back(
                static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        decoded.push_back(field[i]);
    }
    return decoded;
}

std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t blank = line.find(' ', start);
        const std::size_t end = blank == std::string_view::npos ? line.size() : blank;
        if (end > start) fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

std::optional<MountInfoEntry> parseLine(std::string_view line) {
    // "36 35 98:0 /root /mount/point rw,noatime [optional fields…] - type source super-options"
    const auto fields = splitFields(line);
    // The number of optional fields varies, so the search for the lone "-" starts behind the six
    // fixed ones. Type and source must follow it; the super options may be missing. Without a "-"
    // the search ends at the field count or beyond, and the line is refused.
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (fields.size() < 6 || separator + 3 > fields.size()) return std::nullopt;
    MountInfoEntry entry;
    const auto colon = fields[2].find(':');
    if (colon != std::string_view::npos) {
        const auto number = [](std::string_view text, unsigned& value) {
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            return error == std::errc() && end == text.data() + text.size();
        };
        // Both numbers are reset together: "8:x" would otherwise leave major 8 beside minor 0,
        // which looks like a real device.
        if (!number(fields[2].substr(0, colon), entry.major) || !number(fields[2].substr(colon + 1), entry.minor))
            entry.major = entry.minor = 0;
    }
    entry.root = decodeField(fields[3]);
    entry.mountPoint = decodeField(fields[4]);
    entry.mountOptions = decodeField(fields[5]);
    entry.fileSystemType = decodeField(fields[separator + 1]);
    entry.source = decodeField(fields[separator + 2]);
    if (separator + 3 < fields.size()) entry.superOptions = decodeField(fields[separator + 3]);
    if (entry.mountPoint.empty() || entry.mountPoint.front() != '/') return std::nullopt;
    return entry;
}

}  // namespace

std::optional<std::string> MountInfoEntry::superOption(std::string_view name) const {
    std::string_view options(superOptions);
    while (!options.empty()) {
        const std::size_t comma = options.find(',');
        const std::string_view option = options.substr(0, comma);
        // The "=" must stand right after the name, so "user" does not match "username=x". A bare
        // flag is no match, "user=" gives an empty string, and the first match wins.
        if (option.size() > name.size() && option.substr(0, name.size()) == name && option[name.size()] == '=')
            return std::string(option.substr(name.size() + 1));
        if (comma == std::string_view::npos) break;
        options.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

std::vector<MountInfoEntry> parseMountInfo(std::string_view text) {
    std::vector<MountInfoEntry> entries;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (auto entry = parseLine(text.substr(0, end))) entries.push_back(std::move(*entry));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return entries;
}

std::optional<std::vector<MountInfoEntry>> readMountInfo(const std::filesystem::path& path) {
    const auto read = readFileLimited(path, 16 * 1024 * 1024);
    if (!read.ok()) return std::nullopt;
    return parseMountInfo(*read.data);
}

}  // namespace quillmar::platform
