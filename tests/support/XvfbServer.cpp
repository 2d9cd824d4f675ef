#include "tests/support/XvfbServer.h"

#include <unistd.h>

#include <map>
#include <vector>

namespace quillmar::testing {

bool XvfbServer::installed() {
    return ::access(kProgram, X_OK) == 0;
}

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

}  // namespace quillmar::testing
