#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/policy/PolicyEventLog.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/SignalSource.h"

namespace quillmar::policy {

// Turns SIGTERM and SIGINT into one orderly stop: hardware back to vanilla (retried once),
// event log drained for at most two seconds, exit 0, or 70 when both restores failed. With a
// deadline the restore runs on a thread of its own and whatever it has not verified by then
// counts as failed: the service manager kills a daemon that outlives its stop time-out, and
// then nobody would learn that the hardware was not handed back.
class ShutdownSignalCoordinator {
public:
    static constexpr const char* kQueueLabel = "com.quillmar.shutdown-signal";
    static constexpr int kRestoreFailedExitStatus = 70;

    struct Collaborators {
        // Stops all further mutating work, then returns the hardware to vanilla; true when verified.
        std::function<bool(const std::string& reason)> restoreForShutdown;
        PolicyEventLog* eventLog = nullptr;
        const platform::ConsoleLog* systemLog = &platform::ConsoleLog::standard();
        std::function<void(int status)> exitProcess;  // ends the process; never returns in production
        // Creates a signal source delivering `signal` to the queue; replaceable by a test.
        std::function<std::unique_ptr<platform::SignalSource>(int signal, platform::DispatchQueue& queue,
                                                              platform::SignalSource::Handler handler)>
            makeSource;
        // How long the restore and its retry may take together; absent: as long as they take.
        std::optional<std::chrono::milliseconds> restoreDeadline = {};
    };

    ShutdownSignalCoordinator(std::unique_ptr<platform::DispatchQueue> queue, Collaborators collaborators);
    // Waits for a restore still running past its deadline (only a test gets here: the real
    // process has ended by then).
    ~ShutdownSignalCoordinator();
    ShutdownSignalCoordinator(const ShutdownSignalCoordinator&) = delete;
    ShutdownSignalCoordinator& operator=(const ShutdownSignalCoordinator&) = delete;

    // Installs one source for SIGTERM and one for SIGINT; later calls do nothing.
    void install();
    std::size_t sourceCount();
    // The shutdown handler; the signal sources call it on the queue. In-process self-test
    // code may call it directly with a signal number.
    void handleSignal(int signal);

    platform::DispatchQueue& queue() { return *queue_; }

private:
    void runShutdown(int signal);
    // True when the hardware was verified at its defaults, absent when the deadline came first.
    std::optional<bool> restoreWithinDeadline(const std::string& reason);

    std::unique_ptr<platform::DispatchQueue> queue_;
    Collaborators collaborators_;
    // On the queue.
    std::vector<std::unique_ptr<platform::SignalSource>> sources_;
    bool installed_ = false;
    bool shutdownStarted_ = false;
    std::thread restoreThread_;
};

}  // namespace quillmar::policy
