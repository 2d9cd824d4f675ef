#include "Quillmar/ControlCore/NativeSMC.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "platform/simlink/HwsimSMCService.h"
#include "platform/smc/SMCKeyData.h"
#include "platform/smc/SMCValueCodec.h"

namespace quillmar::controlcore {
namespace {

// Keys whose all-zero value means 0 (fan modes, forced-speed bits), not "no value".
constexpr std::array<std::string_view, 5> kZeroIsValueKeys = {"FS! ", "F0Md", "F1Md", "F0md", "F1md"};

}  // namespace

NativeSMC::NativeSMC(platform::SMCService& service, const AppConsole& console) {
    auto opened = service.open();
    switch (opened.status) {
        case platform::SMCService::OpenStatus::opened:
            conn_ = std::move(opened.connection);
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

NativeSMC& NativeSMC::shared() {
    static platform::HwsimSMCService service;
    static NativeSMC smc(service);
    return smc;
}

platform::IOReturn NativeSMC::read(SMCVal_t& value) {
    const auto code = platform::fourCharCode(value.key);
    if (!code) return platform::kIOReturnBadArgument;
    if (!conn_) return platform::kIOReturnNotOpen;

    platform::SMCKeyData_t input{};
    platform::SMCKeyData_t output{};
    input.key = *code;
    input.data8 = platform::kSMCCommandReadKeyInfo;
    platform::IOReturn result;
    {
        std::lock_guard lock(ioLock_);
        result = conn_->callStructMethod(platform::kSMCUserClientSelector, input, output);
    }
    if (result != platform::kIOReturnSuccess) return result;
    value.dataSize = output.keyInfo.dataSize;
    value.dataType = platform::fourCharString(output.keyInfo.dataType);

    input.keyInfo.dataSize = value.dataSize;
    input.data8 = platform::kSMCCommandReadBytes;
    output = {};
    {
        std::lock_guard lock(ioLock_);
        result = conn_->callStructMethod(platform::kSMCUserClientSelector, input, output);
    }
    if (result != platform::kIOReturnSuccess) return result;
    const std::size_t count = std::min<std::size_t>(value.dataSize, value.bytes.size());
    std::copy_n(output.bytes.begin(), count, value.bytes.begin());
    return platform::kIOReturnSuccess;
}

std::optional<double> NativeSMC::getValue(const std::string& key) {
    SMCVal_t value;
    value.key = key;
    if (read(value) != platform::kIOReturnSuccess || value.dataSize == 0) return std::nullopt;
    const bool allZero = std::all_of(value.bytes.begin(), value.bytes.end(), [](auto b) { return b == 0; });
    if (allZero && std::find(kZeroIsValueKeys.begin(), kZeroIsValueKeys.end(), key) == kZeroIsValueKeys.end())
        return std::nullopt;
    return platform::SMCValueCodec::decode(value.dataType, value.bytes.data(), value.bytes.size());
}

std::int64_t NativeSMC::getMaxFanRPM(int fanIndex) {
    const auto value = getValue("F" + std::to_string(fanIndex) + "Mx");
    if (!value || !std::isfinite(*value) || std::abs(*value) >= 9.0e15) return 0;
    return static_cast<std::int64_t>(*value);
}

}  // namespace quillmar::controlcore
