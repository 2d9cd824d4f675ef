#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/core/ConsoleLog.h"
#include "platform/hwsim/SimulationDriver.h"

namespace quillmar::platform {

// quillmar-hwsim's listener: a Unix socket that serves many clients at once, each on its own
// thread, all sharing one simulated machine through the driver. A thread that has served a
// client waits for the next one, so the tools' one-exchange connections (several a second)
// do not each start and end a thread.
class HwsimServer {
public:
    struct Options {
        std::filesystem::path socket;
        std::size_t maxClients = 128;  // more at once are turned away, so a flood cannot exhaust threads
        const ConsoleLog* log = &ConsoleLog::standard();
    };

    HwsimServer(SimulationDriver& driver, Options options);
    ~HwsimServer();
    HwsimServer(const HwsimServer&) = delete;
    HwsimServer& operator=(const HwsimServer&) = delete;

    // Binds the socket (replacing a stale one left by a crashed simulator, never a file of
    // another kind or a live simulator) and starts accepting. False with `error` set.
    bool start(std::string* error = nullptr);
    // Closes the listener and every client connection, waits for their threads and removes
    // the socket file. Clients then see their connection end.
    void stop();

    const std::filesystem::path& socketPath() const { return options_.socket; }
    std::size_t activeClients() const;

private:
    // Threads kept waiting for the next client beyond this many end instead.
    static constexpr std::size_t kIdleThreads = 8;

    struct Client {
        int fd = -1;
        bool privileged = false;
    };
    struct Server {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    bool prepareSocketPath(std::string& error);
    void acceptLoop();
    void serverLoop(Server& self);
    void serve(int fd, bool privileged);
    // The reply to one frame; absent when the frame is not of our protocol.
    std::optional<std::string> answer(const std::string& payload, bool privileged);
    std::string answerJson(const std::string& payload, bool privileged);
    void reapFinishedServers();

    SimulationDriver& driver_;
    Options options_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    ino_t socketInode_ = 0;
    std::thread acceptThread_;
    mutable std::mutex clientsMutex_;
    std::condition_variable clientWaiting_;
    std::deque<Client> waiting_;  // accepted, not yet taken by a server thread
    std::set<int> serving_;       // descriptors being served
    std::list<std::unique_ptr<Server>> servers_;
    std::size_t idleServers_ = 0;
    std::atomic<bool> running_{false};
};

}  // namespace quillmar::platform
