#include "tests/support/PrivateBus.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace quillmar::testing {

bool PrivateBus::installed() {
    return ::access(kProgram, X_OK) == 0;
}

PrivateBus::PrivateBus(const std::filesystem::path& socket, const std::filesystem::path& log,
                       std::map<std::string, std::string> environment)
    : log_(log) {
    const std::string address = "unix:path=" + socket.string();
    daemon_ = std::make_unique<ChildProcess>(
        kProgram,
        std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--print-address", "--address=" + address},
        environment, log);
    // The daemon prints its address once it listens; the socket file alone comes earlier.
    if (eventually([&] { return this->log().find("unix:path=") != std::string::npos; }, std::chrono::seconds(30)))
        address_ = address;
}

std::string PrivateBus::log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace quillmar::testing
