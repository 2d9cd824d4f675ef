#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/security/UniqueFd.h"

namespace quillmar::platform {

// A small process that keeps the group a set-group-ID program was started with and uses it for
// one thing: connecting to one Unix socket (the daemon's) when the program asks, and handing
// each connected socket to the program over a socket pair. The program then gives the group up
// for good (GroupPrivilege), so everything else it does runs with its user's own ids.
//
// The connector is forked from the program, never started: it runs the program's own code,
// started securely, and nothing else. It starts no other program, runs no tool, reads nothing
// from the pair but requests to connect, and accepts no descriptor. It names itself with a
// process name that no program start can give (kProcessName holds a "/"; a start names a
// process after the last part of a path), so the daemon can tell a connector from a program
// that was started in a process after that process had connected. It ignores the signals a
// terminal or a session's end sends (the program, which hands the hardware back on them, needs
// it until the end) and ends when the program closes its end of the pair or dies.
class SocketConnector {
public:
    static constexpr const char* kProcessName = "quillmar/socket";

    // Forks the connector for `socketPath`. Call while the process has a single thread: first
    // thing in main. Null, with the reason in `why`, when it could not be started.
    static std::unique_ptr<SocketConnector> start(std::filesystem::path socketPath, std::string* why);

    // Closes the pair and ends the connector.
    ~SocketConnector();
    SocketConnector(const SocketConnector&) = delete;
    SocketConnector& operator=(const SocketConnector&) = delete;

    const std::filesystem::path& socketPath() const { return socketPath_; }
    pid_t pid() const { return pid_; }

    struct Connection {
        UniqueFd socket;  // connected and close-on-exec; invalid when `error` is set
        int error = 0;    // the connect's errno; ETIMEDOUT past the deadline, EPIPE once the connector has ended
    };

    // The most connections one request asks for.
    static constexpr std::size_t kMostAtOnce = 8;

    // A socket connected to socketPath(), from any thread. A listener whose backlog is full is
    // asked again until `deadline`, as a blocking connect waits for room.
    Connection connect(std::chrono::steady_clock::time_point deadline) const;
    // `count` sockets (at most kMostAtOnce) connected in one request, for requests made together:
    // one trip to the connector instead of one each. Those a full backlog held back are asked
    // for again as connect() does.
    std::vector<Connection> connectAll(std::size_t count, std::chrono::steady_clock::time_point deadline) const;

private:
    SocketConnector(std::filesystem::path socketPath, UniqueFd pair, pid_t pid);

    struct Batch {
        std::vector<UniqueFd> sockets;  // as many as were connected, up to the count asked for
        int error = 0;                  // why the rest were not
    };
    // One request and its answer; answers to requests given up on earlier are dropped.
    Batch ask(std::size_t count, std::chrono::steady_clock::time_point deadline) const;

    const std::filesystem::path socketPath_;
    const UniqueFd pair_;
    const pid_t pid_;
    mutable std::timed_mutex mutex_;
    mutable std::uint64_t sequence_ = 0;
};

}  // namespace quillmar::platform
