#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::testing {

// A stand-in for the daemon's socket: reads one request until the client half-closes (or
// 8192 bytes), answers as told and closes. Each connection is served on its own thread, so a
// stalled answer does not hold back the others.
class FakeDaemonServer {
public:
    struct Response {
        enum class Kind { reply, stall, segmented, close };
        Kind kind = Kind::close;
        std::string bytes;      // reply: everything; segmented: the first segment
        std::string remainder;  // segmented: sent once the client has read the first segment

        static Response json(const nlohmann::json& value) { return {Kind::reply, value.dump(), {}}; }
        static Response raw(std::string bytes) { return {Kind::reply, std::move(bytes), {}}; }
        // Holds the connection open without a byte until releaseStalled(), then closes it.
        static Response stall() { return {Kind::stall, {}, {}}; }
        static Response segments(std::string first, std::string rest) {
            return {Kind::segmented, std::move(first), std::move(rest)};
        }
        static Response closeWithoutReply() { return {Kind::close, {}, {}}; }
    };
    using Handler = std::function<Response(const nlohmann::json& request)>;

    // Listens at `socketPath`; every request is answered by `handler`.
    FakeDaemonServer(std::filesystem::path socketPath, Handler handler);
    ~FakeDaemonServer();

    void setHandler(Handler handler);

    // The requests received so far, parsed (a request that is not JSON is recorded as null).
    std::vector<nlohmann::json> requests() const;
    std::vector<std::string> commands() const;
    std::size_t countOf(const std::string& command) const;
    // Waits (on a condition, bounded so a broken test fails instead of hanging) until
    // `count` requests of `command` have arrived.
    bool waitForCommand(const std::string& command, std::size_t count = 1);
    bool waitForRequests(std::size_t count);

    void releaseStalled();

private:
    void acceptLoop();
    void serve(int fd);

    std::filesystem::path socketPath_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Handler handler_;
    std::vector<nlohmann::json> requests_;
    bool released_ = false;
    std::thread acceptThread_;
    std::vector<std::thread> connections_;
};

}  // namespace quillmar::testing
