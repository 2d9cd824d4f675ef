#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "platform/simlink/HwsimProtocol.h"
#include "platform/smc/SMCConnection.h"

namespace quillmar::platform {

// One connection to quillmar-hwsim. Every exchange is bounded by the time-out, so a stopped
// or hung simulator gives an error, never a hang; after a failed exchange the stream may be
// out of step, so the connection stays broken and every later call fails at once.
class HwsimClient {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{2000};

    enum class ConnectStatus {
        connected,
        absent,     // nothing listens at the path: no simulated machine
        untrusted,  // the listener runs as another user than root or ourselves
        failed,
    };
    struct ConnectResult {
        ConnectStatus status = ConnectStatus::failed;
        std::unique_ptr<HwsimClient> client;  // set when connected
        std::string error;
    };

    static ConnectResult connect(const std::filesystem::path& socket = HwsimProtocol::defaultSocketPath(),
                                 std::chrono::milliseconds timeout = kDefaultTimeout);

    ~HwsimClient();
    HwsimClient(const HwsimClient&) = delete;
    HwsimClient& operator=(const HwsimClient&) = delete;

    // One structure-method call with the 80-byte record. A transport failure answers
    // kIOReturnNotResponding (time-out or a vanished simulator) or kIOReturnNotOpen (already broken).
    IOReturn smcCall(std::uint32_t selector, const SMCKeyData_t& input, SMCKeyData_t& output);

    // Several structure-method calls, written together and answered together: their answers
    // are read in as few reads as they arrive in, all within one time-out. The first call that
    // gets no answer, or a malformed one, breaks the connection; it and the calls after it
    // answer kIOReturnNotResponding (kIOReturnNotOpen when the connection was broken before).
    void smcCalls(std::span<SMCCall> calls);

    // One JSON request; absent when the exchange failed (see lastError()).
    std::optional<nlohmann::json> request(const nlohmann::json& request);

    bool isBroken() const;
    std::string lastError() const;

private:
    HwsimClient(int fd, std::chrono::milliseconds timeout);
    // Sends one frame and reads its answer; marks the connection broken on any failure.
    bool exchange(const std::string& payload, std::string& reply);
    // Calls the batch makes at most at once: their requests and answers stay far below what
    // the socket buffers, so neither side ever waits for the other to read.
    static constexpr std::size_t kMaxBatch = 64;
    // One batch of at most kMaxBatch calls; the number of calls answered.
    std::size_t exchangeSMCBatch(std::span<SMCCall> calls);
    void breakConnection(HwsimProtocol::IOStatus status);

    int fd_ = -1;
    std::chrono::milliseconds timeout_;
    mutable std::mutex mutex_;
    bool broken_ = false;
    std::string lastError_;
};

// Connects, sends one JSON request and closes; absent (with `error` set) on any failure.
std::optional<nlohmann::json> hwsimRequest(const nlohmann::json& request,
                                           const std::filesystem::path& socket = HwsimProtocol::defaultSocketPath(),
                                           std::chrono::milliseconds timeout = HwsimClient::kDefaultTimeout,
                                           std::string* error = nullptr);

}  // namespace quillmar::platform
