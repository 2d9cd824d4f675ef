// A library the socket access tests load into a client with LD_PRELOAD. It leaves a mark in
// the file named by QUILLMAR_TEST_INJECTION_MARK, so a test knows whether the loader honoured
// the variable and foreign code ran inside that client.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void leaveMark() {
    const char* path = std::getenv("QUILLMAR_TEST_INJECTION_MARK");
    if (path == nullptr) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return;
    [[maybe_unused]] const auto written = ::write(fd, "injected\n", 9);
    ::close(fd);
}

}  // namespace
