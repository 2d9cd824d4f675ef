/*
 * Turns mountinfo text into entries, one line at a time. Each line is cut at blanks into views of
 * the caller's text, the fields at fixed places are read, and the lone dash then shows where type
 * and source stand. Escapes are decoded only after the cut, so an escaped blank in a path cannot
 * split a field.
 */
#include "platform/storage/MountTable.h"

#include <charconv>
#include <sstream>

namespace quillmar::platform {
namespace {

// The kernel writes blanks, tabs, line feeds and backslashes in paths as three octal digits.
std::string unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const bool octal = field[i] == '\\' && i + 3 < field.size();
        // The first digit stops at 3 so that the value fits one byte: "\377" gives 3*64 + 7*8 + 7
        // = 255, and "\040" gives 32, a blank. Anything else is copied as it stands.
        if (octal && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.push_back(
                static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

bool hasOption(std::string_view options, std::string_view wanted) {
    while (!options.empty()) {
        const auto comma = options.find(',');
        // Compares whole options, so "ro" is not found in "errors=remount-ro". After the last
        // comma, substr takes the rest.
        if (options.substr(0, comma) == wanted) return true;
        if (comma == std::string_view::npos) break;
        options.remove_prefix(comma + 1);
    }
    return false;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto end = line.find(' ', at);
        const auto field = line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (!field.empty()) out.push_back(field);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return out;
}

bool parseNumber(std::string_view text, std::uint32_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "8x" and an empty text both fail.
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::vector<MountTableEntry> parseMountInfo(std::string_view text) {
    std::vector<MountTableEntry> entries;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const auto line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);

        // id parent major:minor root mount-point options [optional…] - type source super-options
        const auto parts = fields(line);
        // The first six fields have fixed places, so the search starts after them and a mount
        // point named "-" is not taken for the separator. Without a dash, the index ends at
        // parts.size() or stays 6, and the check below drops the line.
        std::size_t separator = 6;
        while (separator < parts.size() && parts[separator] != "-") ++separator;
        if (parts.size() < 7 || separator + 3 > parts.size()) continue;
        const auto colon = parts[2].find(':');
        MountTableEntry entry;
        if (colon == std::string_view::npos || !parseNumber(parts[2].substr(0, colon), entry.major) ||
            !parseNumber(parts[2].substr(colon + 1), entry.minor))
            continue;
        entry.root = unescape(parts[3]);
        entry.mountPoint = unescape(parts[4]);
        entry.fileSystemType = unescape(parts[separator + 1]);
        entry.source = unescape(parts[separator + 2]);
        const std::string_view superOptions = separator + 3 < parts.size() ? parts[separator + 3] : "";
        entry.readOnly = hasOption(parts[5], "ro") || hasOption(superOptions, "ro");
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace quillmar::platform
