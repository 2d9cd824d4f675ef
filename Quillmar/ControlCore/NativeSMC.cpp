/*
 * Reads SMC keys over one connection, opened in the constructor and shared by the methods. Each
 * read first makes sure that the connection exists, then builds a key client on it for that call;
 * the maximum speed is taken from the range read.
 */
#include "Quillmar/ControlCore/NativeSMC.h"

#include "platform/smc/SMCKeyClient.h"
#include "platform/smc/SMCKeyData.h"

namespace quillmar::controlcore {

NativeSMC::NativeSMC(platform::SMCService& service, const AppConsole& console) {
    auto opened = service.open();
    switch (opened.status) {
        case platform::SMCService::OpenStatus::opened:
            conn_ = std::make_unique<LockedConnection>(std::move(opened.connection));
            console.print("NativeSMC: Successfully connected to AppleSMC.");
            break;
        case platform::SMCService::OpenStatus::serviceNotFound:
            console.print("NativeSMC: AppleSMC service not found");
            break;
        case platform::SMCService::OpenStatus::openFailed:
            console.print("NativeSMC: Failed to open connection");
            break;
    }
}

platform::IOReturn NativeSMC::read(platform::SMCVal_t& value) {
    // The key is checked before the connection, so a malformed one gives the bad-argument code
    // even when nothing is open.
    if (!platform::fourCharCode(value.key)) return platform::kIOReturnBadArgument;
    if (!conn_) return platform::kIOReturnNotOpen;
    return platform::SMCKeyClient(*conn_).readKey(value);
}

std::optional<double> NativeSMC::getValue(const std::string& key) {
    if (!conn_) return std::nullopt;
    return platform::SMCKeyClient(*conn_).readValue(key);
}

platform::SMCFanRange NativeSMC::readFanRange(int fanIndex) {
    // Without a connection the maximum is absent, which getMaxFanRPM turns into 0.
    if (!conn_) return {};
    return platform::SMCKeyClient(*conn_).readFanRange(fanIndex);
}

std::int64_t NativeSMC::getMaxFanRPM(int fanIndex) {
    return readFanRange(fanIndex).maximumRPM.value_or(0);
}

}  // namespace quillmar::controlcore
