/*
 * Opens successfully every time, but hands out a connection that answers each call with a
 * not-permitted status and a log line. The failure thus shows at the first call and not at open,
 * and the output structure is left as the caller passed it.
 */
#include "daemon/selftest/KernelBlockedSMCService.h"

#include <memory>

namespace quillmar::selftest {
namespace {

class BlockedConnection final : public platform::SMCConnection {
public:
    explicit BlockedConnection(const platform::ConsoleLog& console) : console_(console) {}

    platform::IOReturn callStructMethod(std::uint32_t, const platform::SMCKeyData_t&,
                                        platform::SMCKeyData_t&) override {
        console_.log("NativeSMC", "kernel I/O blocked during virtual SMC smoke");
        return platform::kIOReturnNotPermitted;
    }

private:
    const platform::ConsoleLog& console_;
};

}  // namespace

platform::SMCService::OpenResult KernelBlockedSMCService::open() {
    OpenResult result;
    result.status = OpenStatus::opened;
    // The connection keeps a reference to the console log, which must outlive it.
    result.connection = std::make_unique<BlockedConnection>(console_);
    return result;
}

}  // namespace quillmar::selftest
