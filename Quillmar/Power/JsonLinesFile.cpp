/*
 * Turns a JSON-lines file into parsed values. read opens the file, checks it through the open
 * descriptor, takes its bytes within the limit and hands the text to parseLines. parseLines adds
 * to the Contents it is given, so it can also serve a caller that has the bytes already. A failure
 * before the bytes are read sets a status and leaves the values empty.
 */
#include "Quillmar/Power/JsonLinesFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/core/AtomicFile.h"
#include "platform/security/UniqueFd.h"
#include "shared/Text/Utf8Text.h"

namespace quillmar::power {
JsonLinesFile::Contents JsonLinesFile::read(const std::filesystem::path& path, Limits limits) {
    Contents contents;
    // Non-blocking only so that opening a pipe cannot hang; it is refused just below.
    const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        contents.status = errno == ENOENT ? Status::missing : Status::unreadable;
        return contents;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        contents.status = Status::unreadable;
        return contents;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    // With a limit of 8 MiB, a 10 MiB file is read from offset 2 MiB.
    const bool cut = size > limits.maxBytes;
    if (cut && ::lseek(file.get(), static_cast<off_t>(size - limits.maxBytes), SEEK_SET) < 0) {
        contents.status = Status::unreadable;
        return contents;
    }
    const std::string bytes = platform::readDescriptor(file.get(), cut ? limits.maxBytes : size);
    contents.status = Status::read;

    std::string_view text(bytes);
    if (cut) {
        // The read began inside a line; what precedes the first line feed is half a record.
        const auto end = text.find('\n');
        // Without any line feed in the part read there is no line start to trust, and nothing is
        // kept.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    parseLines(text, limits, contents);
    return contents;
}

void JsonLinesFile::parseLines(std::string_view text, const Limits& limits, Contents& contents) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        // At npos this takes all that is left, so a last line without its line feed is parsed too.
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty()) continue;
        if (line.size() > limits.maxLineBytes || !shared::Utf8Text::isValid(line)) {
            ++contents.skippedLines;
            continue;
        }
        // With exceptions off, bad JSON comes back as a discarded value, tested next.
        auto value = nlohmann::json::parse(line, nullptr, false);
        if (value.is_discarded()) {
            ++contents.skippedLines;
            continue;
        }
        contents.values.push_back(std::move(value));
    }
}

}  // namespace quillmar::power
