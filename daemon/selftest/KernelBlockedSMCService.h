#pragma once

#include "platform/core/ConsoleLog.h"
#include "platform/smc/SMCService.h"

namespace quillmar::selftest {

// The machine's SMC as the self-test sees it: a connection opens, and every call on it is
// refused before it could reach the kernel, each refusal logged. What the daemon's SMC client
// makes of the refusals is what a case meets when no sandbox stands in.
class KernelBlockedSMCService final : public platform::SMCService {
public:
    explicit KernelBlockedSMCService(const platform::ConsoleLog& console = platform::ConsoleLog::standard())
        : console_(console) {}

    OpenResult open() override;

private:
    const platform::ConsoleLog& console_;
};

}  // namespace quillmar::selftest
