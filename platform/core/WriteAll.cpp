/*
 * Loops over write(2), dropping from the front of the view what each call took, until nothing is
 * left or a call fails.
 */
#include "platform/core/WriteAll.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace quillmar::platform {

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace quillmar::platform
