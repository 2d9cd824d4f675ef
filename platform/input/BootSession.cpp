/*
 * Reads the boot identifier afresh on each call and returns it only when it is hex digits and
 * hyphens, 8 to 64 characters long. Failures and odd content all give the empty string.
 */
#include "platform/input/BootSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace quillmar::platform {

KernelBootSession::KernelBootSession(const HostRoot& root) : file_(root.resolve(path)) {}

std::string KernelBootSession::currentBootSession() {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    std::array<char, 128> buffer{};
    // A first line that fills the buffer is over the 64-character limit anyway, so a cut-off value
    // is never returned.
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    if (count <= 0) return {};
    std::string value(buffer.data(), static_cast<std::size_t>(count));
    const auto end = value.find_first_of("\r\n");
    if (end != std::string::npos) value.resize(end);
    // The kernel writes a hyphenated identifier; anything else is not one we can compare.
    const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    });
    if (!plain || value.size() < 8 || value.size() > 64) return {};
    return value;
}

}  // namespace quillmar::platform
