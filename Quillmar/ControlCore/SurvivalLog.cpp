/*
 * Opens the log afresh for each line and closes it again, so no descriptor is held between alarms.
 */
#include "Quillmar/ControlCore/SurvivalLog.h"
#include "platform/core/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillmar::controlcore {

void SurvivalLog::append(const std::string& line) const {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat info {};
    // Checks the opened descriptor, not the path, which could change in between.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) platform::writeAll(fd, line);
    ::close(fd);
}

}  // namespace quillmar::controlcore
