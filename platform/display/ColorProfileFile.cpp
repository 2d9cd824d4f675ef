/*
 * Turns a file URL into a path and reads the profile stored there into memory. Both steps give
 * nothing on any failure, without saying which check failed, and a file is returned whole or not
 * at all.
 */
#include "platform/display/ColorProfileFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

namespace quillmar::platform {
namespace {

// Takes only characters that isxdigit accepted; for 'F' it gives 'f' - 'a' + 10 = 15.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

}  // namespace

std::optional<std::filesystem::path> fileURLPath(std::string_view url) {
    constexpr std::string_view scheme = "file://";
    if (!url.starts_with(scheme)) return std::nullopt;
    const std::string_view text = url.substr(scheme.size());
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        // Two hex digits must follow the percent sign, so text ending in "%4" is refused.
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, a slash.
        const char c = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        // A NUL would end the path early once it is passed to open() as a C string.
        if (c == '\0') return std::nullopt;
        decoded.push_back(c);
        i += 2;
    }
    if (!decoded.starts_with('/')) return std::nullopt;
    return std::filesystem::path(decoded);
}

std::optional<std::vector<std::uint8_t>> readColorProfile(std::string_view url) {
    const auto path = fileURLPath(url);
    if (!path) return std::nullopt;
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    std::optional<std::vector<std::uint8_t>> bytes;
    // Checked on the open descriptor, so the file measured is the one read even if the path is
    // replaced meanwhile.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
        static_cast<std::size_t>(status.st_size) <= kMaxColorProfileBytes) {
        // The one spare byte shows growth: a file measured at 100 bytes must fill exactly 100 of
        // 101, and a shorter or longer read gives nothing.
        std::vector<std::uint8_t> read(static_cast<std::size_t>(status.st_size) + 1);
        std::size_t filled = 0;
        while (filled < read.size()) {
            const ssize_t n = ::read(fd, read.data() + filled, read.size() - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            filled += static_cast<std::size_t>(n);
        }
        // A file that grew while it was read is not the file that was measured.
        if (filled == read.size() - 1) {
            read.resize(filled);
            bytes = std::move(read);
        }
    }
    ::close(fd);
    return bytes;
}

}  // namespace quillmar::platform
