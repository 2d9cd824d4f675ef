#pragma once

#include <functional>
#include <memory>

#include "platform/core/DispatchQueue.h"

namespace quillmar::shell {

// SIGTERM, SIGINT and SIGHUP (the session ending, a service manager, Ctrl-C) as tasks on the
// main queue, for as long as the object lives.
class ShutdownSignals {
public:
    ShutdownSignals(platform::DispatchQueue& mainQueue, std::function<void(int signal)> handler);
    ~ShutdownSignals();

    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

private:
    struct Source;
    std::unique_ptr<Source> source_;
};

}  // namespace quillmar::shell
