#pragma once

#include <chrono>
#include <filesystem>

#include "platform/simlink/HwsimClient.h"
#include "platform/sysinfo/Sysctl.h"

namespace quillmar::platform {

// The machine's identity ("hw.model", "machdep.cpu.brand_string") comes from the simulated
// Mac, so code that checks for an Apple-silicon Mac sees one; swap usage is the real host's.
class SystemSysctl final : public Sysctl {
public:
    struct Options {
        std::filesystem::path hwsimSocket = HwsimProtocol::defaultSocketPath();
        std::chrono::milliseconds timeout = HwsimClient::kDefaultTimeout;
        std::filesystem::path procRoot = "/proc";
    };

    SystemSysctl();
    explicit SystemSysctl(Options options);

    std::optional<std::string> stringValue(std::string_view name) override;
    std::optional<XswUsage> swapUsage() override;

private:
    Options options_;
};

}  // namespace quillmar::platform
