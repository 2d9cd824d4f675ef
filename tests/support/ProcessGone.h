#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quillmar::testing {

// A process has gone once nothing answers for its number, or it has finished and only waits to
// be reaped: an orphan's reaper can be slow to collect it on a busy machine. Read with the
// system's calls: a process reaped between the open and the read answers ESRCH, which a
// stream would throw.
inline bool processGone(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char buffer[4096];
    ssize_t got = -1;
    do {
        got = ::read(fd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0) return true;
    const std::string text(buffer, static_cast<std::size_t>(got));
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace quillmar::testing
