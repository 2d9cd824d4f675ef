/*
 * Runs Xvfb as a child process, reads the display number it chose from a pipe, and clears up after
 * it. Both the destructor and kill() end in stop(), which either lets the server exit by itself or
 * ends it and then removes the socket it left.
 */
#include "tests/support/XvfbServer.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "platform/security/UniqueFd.h"

namespace quillmar::testing {

bool XvfbServer::installed() {
    return ::access(kProgram, X_OK) == 0;
}

// The read loop blocks until a newline or the end of the pipe, which comes only once the write end
// here is closed too. Without a number display_ stays empty.
XvfbServer::XvfbServer(const std::filesystem::path& log) {
    int pipe[2];
    if (::pipe(pipe) != 0) return;
    server_ =
        std::make_unique<ChildProcess>(kProgram,
                                       std::vector<std::string>{"-displayfd", std::to_string(pipe[1]), "-screen", "0",
                                                                "1280x900x24", "-nolisten", "tcp", "-noreset"},
                                       std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}}, log);
    ::close(pipe[1]);
    std::string number;
    char c = 0;
    while (::read(pipe[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(pipe[0]);
    if (!number.empty()) display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
    stop(true);
}

void XvfbServer::stop(bool gently) {
    // Makes a second call harmless, as when the destructor follows kill().
    if (!server_) return;
    if (gently) {
        server_->signal(SIGTERM);
        server_->waitForExit(std::chrono::seconds(10));
    }
    // Must be asked before the reset, which gives up the process object.
    const bool exitedByItself = !server_->running();
    server_.reset();
    // A usable display is a colon and at least one digit, such as ":7", which gives X7 below.
    if (exitedByItself || display_.size() < 2) return;
    // A server that was killed leaves its display's socket behind: removed while nothing listens
    // on it, so a server that has taken the display since keeps its own.
    const std::string path = "/tmp/.X11-unix/X" + display_.substr(1);
    platform::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Only a refused connection shows a socket file with no listener.
    if (probe && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno == ECONNREFUSED)
        ::unlink(path.c_str());
}

}  // namespace quillmar::testing
