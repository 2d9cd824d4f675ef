#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/ConsoleLog.h"
#include "platform/hwsim/SimulationDriver.h"

namespace quillmar::platform {

// quillmar-hwsim's listener: a Unix socket that serves many clients at once, each on its own
// thread, all sharing one simulated machine through the driver.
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
    struct Client {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    bool prepareSocketPath(std::string& error);
    void acceptLoop();
    void serve(Client& client, bool privileged);
    std::string answerJson(const std::string& payload, bool privileged);
    void reapFinishedClients();

    SimulationDriver& driver_;
    Options options_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    ino_t socketInode_ = 0;
    std::thread acceptThread_;
    mutable std::mutex clientsMutex_;
    std::list<std::unique_ptr<Client>> clients_;
    std::atomic<bool> running_{false};
};

}  // namespace quillmar::platform
