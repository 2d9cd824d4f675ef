#include "Quillmar/Power/JsonLinesTail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "platform/security/UniqueFd.h"

namespace quillmar::power {

JsonLinesTail::JsonLinesTail(std::filesystem::path path, JsonLinesFile::Limits limits)
    : path_(std::move(path)), limits_(limits) {}

JsonLinesTail::Update JsonLinesTail::read() {
    Update update;
    // Non-blocking only so that opening a pipe cannot hang; it is refused just below.
    const platform::UniqueFd file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        update.status =
            file.get() < 0 && errno == ENOENT ? JsonLinesFile::Status::missing : JsonLinesFile::Status::unreadable;
        update.lines.status = update.status;
        known_ = false;
        return update;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const bool same = known_ && info.st_dev == device_ && info.st_ino == inode_ && size >= consumed_;
    std::uint64_t from = same ? consumed_ : 0;
    update.restarted = !same;
    bool cut = false;
    if (size - from > limits_.maxBytes) {
        // More than the limit to read: the newest end, as a first read takes it.
        from = size - limits_.maxBytes;
        update.restarted = true;
        cut = true;
    }
    std::string bytes;
    if (size > from) {
        bytes.resize(size - from);
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n =
                ::pread(file.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(from + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
    }
    update.status = JsonLinesFile::Status::read;
    update.lines.status = update.status;
    std::string_view text(bytes);
    std::uint64_t start = from;
    if (cut) {
        // The read began inside a line; what precedes the first line feed is half a record.
        const auto end = text.find('\n');
        const std::size_t skip = end == std::string_view::npos ? text.size() : end + 1;
        text.remove_prefix(skip);
        start += skip;
    }
    // Only complete lines: the rest is read once its writer has ended it.
    const auto last = text.rfind('\n');
    const std::size_t complete = last == std::string_view::npos ? 0 : last + 1;
    JsonLinesFile::parseLines(text.substr(0, complete), limits_, update.lines);
    known_ = true;
    device_ = info.st_dev;
    inode_ = info.st_ino;
    consumed_ = start + complete;
    if (!bytes.empty())
        endsWithLineFeed_ = bytes.back() == '\n';
    else if (!same)
        endsWithLineFeed_ = true;
    update.endsWithLineFeed = size == 0 || endsWithLineFeed_;
    return update;
}

}  // namespace quillmar::power
