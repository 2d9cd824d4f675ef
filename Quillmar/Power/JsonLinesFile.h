#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::power {

// Reads a JSON-lines file that this app writes or that someone else may have put in its
// place, within bounds: a file larger than `maxBytes` is read from its newest end (its first,
// cut line dropped); a line that is too long, not UTF-8 or not JSON is skipped and costs only
// itself; anything but a regular file is not read at all (a pipe would block the reader).
class JsonLinesFile {
public:
    struct Limits {
        std::size_t maxBytes = 8 * 1024 * 1024;
        std::size_t maxLineBytes = 64 * 1024;
    };
    enum class Status { read, missing, unreadable };
    struct Contents {
        Status status = Status::missing;
        std::vector<nlohmann::json> values;  // one per readable line, in file order
        std::size_t skippedLines = 0;
    };

    static Contents read(const std::filesystem::path& path, Limits limits);
    static Contents read(const std::filesystem::path& path) { return read(path, Limits{}); }
    // The values of the lines in `text` into `contents`, skipping (and counting) each line
    // that is too long, not UTF-8 or not JSON.
    static void parseLines(std::string_view text, const Limits& limits, Contents& contents);
};

}  // namespace quillmar::power
