/*
 * Opens links to the simulator's socket and serves SMC calls over them. open() connects once and
 * hands the client to a connection object with its own copy of the options, so the connection does
 * not depend on the service afterwards. Both call methods take the connection's mutex, replace a
 * missing or broken client if the retry interval allows, then forward the request.
 */
#include "platform/simlink/HwsimSMCService.h"

#include <mutex>

namespace quillmar::platform {
namespace {

class HwsimSMCConnection final : public SMCConnection {
public:
    // options_ must stay declared before lastAttempt_, whose initialiser reads the clock through
    // it.
    HwsimSMCConnection(HwsimSMCService::Options options, std::unique_ptr<HwsimClient> client)
        : options_(std::move(options)), client_(std::move(client)), lastAttempt_(options_.clock->uptime()) {}

    IOReturn callStructMethod(std::uint32_t selector, const SMCKeyData_t& input, SMCKeyData_t& output) override {
        std::lock_guard lock(mutex_);
        // The client is checked only before the call, so a request during which the link breaks is
        // not repeated here; the next call reconnects.
        if (!client_ || client_->isBroken()) {
            if (!reconnect()) return kIOReturnNotResponding;
        }
        return client_->smcCall(selector, input, output);
    }

    void callStructMethods(std::span<SMCCall> calls) override {
        std::lock_guard lock(mutex_);
        if (!client_ || client_->isBroken()) {
            if (!reconnect()) {
                for (auto& call : calls) {
                    call.output = SMCKeyData_t{};
                    call.result = kIOReturnNotResponding;
                }
                return;
            }
        }
        client_->smcCalls(calls);
    }

private:
    // A restarted simulator is the same machine again, so the connection picks it up
    // instead of staying dead for the life of the caller.
    bool reconnect() {
        const auto now = options_.clock->uptime();
        // With a 1000 ms interval, a failure at 10.0 s makes a call at 10.4 s fail at once and one
        // at 11.0 s try again. After a successful connect retrying_ is false, so a later break is
        // retried without waiting.
        if (retrying_ && now - lastAttempt_ < options_.reconnectInterval) return false;
        lastAttempt_ = now;
        auto result = HwsimClient::connect(options_.socket, options_.callTimeout);
        client_ = std::move(result.client);
        retrying_ = client_ == nullptr;
        return !retrying_;
    }

    HwsimSMCService::Options options_;
    std::mutex mutex_;
    std::unique_ptr<HwsimClient> client_;
    Clock::Duration lastAttempt_;
    bool retrying_ = false;  // the last attempt failed: the next waits for the interval
};

}  // namespace

HwsimSMCService::HwsimSMCService() : HwsimSMCService(Options{}) {}

HwsimSMCService::HwsimSMCService(Options options) : options_(std::move(options)) {}

SMCService::OpenResult HwsimSMCService::open() {
    OpenResult result;
    auto connection = HwsimClient::connect(options_.socket, options_.callTimeout);
    switch (connection.status) {
        case HwsimClient::ConnectStatus::connected:
            result.status = OpenStatus::opened;
            result.connection = std::make_unique<HwsimSMCConnection>(options_, std::move(connection.client));
            return result;
        case HwsimClient::ConnectStatus::absent:
            result.status = OpenStatus::serviceNotFound;
            break;
        default:
            result.status = OpenStatus::openFailed;
            break;
    }
    result.error = connection.error;
    return result;
}

}  // namespace quillmar::platform
