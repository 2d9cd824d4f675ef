#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace quillmar::platform {

// Which file an executable is, and in which state: a file replaced at its path is another
// device and inode, and one rewritten in place has another size or change time (which only
// the kernel sets). Two descriptions compare equal only for the same, unchanged file.
struct ExecutableFile {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;

    static ExecutableFile of(const struct stat& info) {
        const auto nanoseconds = [](const timespec& time) {
            return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
        };
        return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
    }

    bool operator==(const ExecutableFile&) const = default;
};

}  // namespace quillmar::platform
