// A program that opens the daemon's socket as the apps do, for the test that really starts it
// set-group-ID: prints its group ids, what group a file it makes gets and whether it may look
// at another process of its user, before and after DaemonConnector::start, then whether the
// socket opens directly and through the connector (whose connection it greets).
//
//   quillmar-connector-probe SOCKET FOLDER PID
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/core/ProcessEnvironment.h"
#include "platform/security/UniqueFd.h"
#include "shared/DaemonLink/DaemonConnector.h"

namespace {

std::string groups() {
    gid_t real = 0, effective = 0, saved = 0;
    ::getresgid(&real, &effective, &saved);
    return std::to_string(real) + "," + std::to_string(effective) + "," + std::to_string(saved);
}

std::string fileGroup(const std::filesystem::path& file) {
    std::ofstream(file) << "made";
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? std::to_string(info.st_gid) : "none";
}

// Whether what another process holds can be told, as the check of which program holds a disk
// reads it: where each of its descriptors leads.
bool seesDescriptors(const std::string& pid) {
    std::error_code error;
    return !std::filesystem::read_symlink("/proc/" + pid + "/fd/0", error).empty() && !error;
}

std::string connectDirectly(const std::string& path) {
    const quillmar::platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return "ok";
    return std::strerror(errno);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quillmar;
    if (argc != 4) return 2;
    const std::filesystem::path folder = argv[2];
    platform::ProcessEnvironment::dropUntrustedVariables("connector-probe");
    std::cout << "secure=" << platform::ProcessEnvironment::current().secureExecution() << "\n"
              << "groups-before=" << groups() << "\n"
              << "file-group-before=" << fileGroup(folder / "before") << "\n"
              << "sees-fds-before=" << seesDescriptors(argv[3]) << "\n";
    shared::DaemonConnector::start("connector-probe", argv[1]);
    std::cout << "groups-after=" << groups() << "\n"
              << "dumpable=" << ::prctl(PR_GET_DUMPABLE) << "\n"
              << "file-group-after=" << fileGroup(folder / "after") << "\n"
              << "sees-fds-after=" << seesDescriptors(argv[3]) << "\n"
              << "direct=" << connectDirectly(argv[1]) << "\n";
    const auto* connector = shared::DaemonConnector::ofThisProcess();
    auto connection = connector ? connector->connect(std::chrono::steady_clock::now() + std::chrono::seconds(20))
                                : platform::SocketConnector::Connection{{}, ENOENT};
    std::cout << "through-connector=" << (connection.socket ? "ok" : std::strerror(connection.error)) << "\n";
    std::cout.flush();
    if (connection.socket && ::write(connection.socket.get(), "ping", 4) != 4) return 1;
    return 0;
}
