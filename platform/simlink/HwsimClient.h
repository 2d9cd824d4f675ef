#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/simlink/HwsimProtocol.h"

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

    // One JSON request; absent when the exchange failed (see lastError()).
    std::optional<nlohmann::json> request(const nlohmann::json& request);

    bool isBroken() const;
    std::string lastError() const;

private:
    explicit HwsimClient(int fd);
    // Sends one frame and reads its answer; marks the connection broken on any failure.
    bool exchange(const std::string& payload, std::string& reply);

    int fd_ = -1;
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
