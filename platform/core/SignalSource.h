#pragma once

#include <csignal>
#include <functional>
#include <thread>
#include <vector>

#include "platform/core/DispatchQueue.h"

namespace quillmar::platform {

// Delivers process signals (SIGTERM, SIGINT …) as ordinary tasks on a chosen queue, so the
// handler may take locks and do real work; the signal handler itself only writes a byte.
// One source per signal at a time; destroying the source restores the previous disposition.
class SignalSource {
public:
    using Handler = std::function<void(int signal)>;

    SignalSource(std::vector<int> signals, DispatchQueue& queue, Handler handler);
    ~SignalSource();

    SignalSource(const SignalSource&) = delete;
    SignalSource& operator=(const SignalSource&) = delete;

    // A write to a closed socket then fails with EPIPE instead of ending the process.
    static void ignoreSigpipe();

private:
    void readLoop();

    std::vector<int> signals_;
    DispatchQueue& queue_;
    Handler handler_;
    int pipe_[2] = {-1, -1};
    std::vector<struct sigaction> previous_;
    std::thread reader_;
};

}  // namespace quillmar::platform
