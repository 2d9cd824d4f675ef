#include "tests/support/PrivateBus.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace quillmar::testing {

bool PrivateBus::installed() {
    return ::access(kProgram, X_OK) == 0;
}

PrivateBus::PrivateBus(const std::filesystem::path& socket, const std::filesystem::path& log,
                       std::map<std::string, std::string> environment, const std::vector<std::string>& activatable)
    : log_(log) {
    const std::string address = "unix:path=" + socket.string();
    // The machine's session configuration would offer every service its packages install for
    // activation (a file manager's, say): a test's bus offers only what the test serves and the
    // machine's services it names.
    const auto services = std::filesystem::path(socket).concat(".services");
    std::filesystem::create_directories(services);
    for (const auto& name : activatable) {
        std::error_code ignored;
        std::filesystem::copy_file(std::filesystem::path(kMachineServices) / (name + ".service"),
                                   services / (name + ".service"), ignored);
    }
    const auto config = std::filesystem::path(socket).concat(".conf");
    std::ofstream(config) << "<busconfig><type>session</type><keep_umask/><listen>" << address
                          << "</listen><auth>EXTERNAL</auth><servicedir>" << services.string()
                          << "</servicedir>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    daemon_ = std::make_unique<ChildProcess>(
        kProgram,
        std::vector<std::string>{"--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address"},
        environment, log);
    // The daemon prints its address once it listens; the socket file alone comes earlier. It is
    // waited for until it says so or ends: on a loaded machine its start may take longer than
    // any fixed wait, while one that failed has ended with its reason in the log at once. (The
    // suite's own limit still ends a test whose daemon hangs.)
    while (this->log().find("unix:path=") == std::string::npos) {
        if (!daemon_->running() || daemon_->waitForExit(std::chrono::milliseconds(0))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    address_ = address;
}

std::string PrivateBus::log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace quillmar::testing
