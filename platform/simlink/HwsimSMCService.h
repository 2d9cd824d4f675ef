#pragma once

#include <chrono>
#include <filesystem>

#include "platform/core/Clock.h"
#include "platform/simlink/HwsimClient.h"
#include "platform/smc/SMCService.h"

namespace quillmar::platform {

// The SMC of the simulated Mac: the user client is a connection to quillmar-hwsim's socket.
// No simulator listening means no SMC, as on a machine without one.
class HwsimSMCService final : public SMCService {
public:
    struct Options {
        std::filesystem::path socket = HwsimProtocol::defaultSocketPath();
        std::chrono::milliseconds callTimeout = HwsimClient::kDefaultTimeout;
        // After the simulator went away, a call tries to reach it again at most this often;
        // in between calls fail at once, so a missing simulator never slows the caller down.
        std::chrono::milliseconds reconnectInterval{1000};
        const Clock* clock = &SystemClock::shared();
    };

    HwsimSMCService();
    explicit HwsimSMCService(Options options);

    OpenResult open() override;

private:
    Options options_;
};

}  // namespace quillmar::platform
