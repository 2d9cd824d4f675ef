#pragma once

#include <atomic>

#include "daemon/service/IPCManager.h"
#include "daemon/wiring/RequestRate.h"

namespace quillmar::node {

// The socket server's measured request rate for the interlocks. The server is built after the
// engine that reads the rate, so it is attached once it exists; before, no request can have
// arrived and the rate is 0.
class SocketRequestRate final : public wiring::RequestRate {
public:
    void attach(const service::IPCManager& server) { server_.store(&server); }

    double requestsPerSecond() override {
        const auto* server = server_.load();
        return server ? server->currentRequestsPerSecond() : 0;
    }

private:
    std::atomic<const service::IPCManager*> server_{nullptr};
};

}  // namespace quillmar::node
