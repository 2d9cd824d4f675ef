#include "platform/smc/SMCKeyClient.h"

#include <algorithm>

#include "platform/smc/SMCValueCodec.h"

namespace quillmar::platform {

bool SMCKeyClient::Value::keyNotFound() const {
    return kernelResult == kIOReturnSuccess && firmwareResult == kSMCResultKeyNotFound;
}

std::optional<double> SMCKeyClient::Value::number() const {
    if (!ok()) return std::nullopt;
    return SMCValueCodec::decode(dataType, bytes.data(), dataSize);
}

SMCKeyClient::Value SMCKeyClient::readInfo(std::uint32_t code) {
    Value value;
    SMCKeyData_t input;
    SMCKeyData_t output;
    input.key = code;
    input.data8 = kSMCCommandReadKeyInfo;
    value.kernelResult = connection_.callStructMethod(kSMCUserClientSelector, input, output);
    if (value.kernelResult != kIOReturnSuccess) return value;
    if (output.result != kSMCResultSuccess) {
        value.firmwareResult = output.result;
        return value;
    }
    value.dataSize = output.keyInfo.dataSize;
    value.dataType = fourCharString(output.keyInfo.dataType);
    value.attributes = output.keyInfo.dataAttributes;
    if (value.dataSize == 0 || value.dataSize > 32) {
        value.firmwareResult = kSMCResultBadArgument;
        value.dataSize = 0;
    }
    return value;
}

SMCKeyClient::Value SMCKeyClient::read(std::string_view key) {
    auto code = fourCharCode(key);
    if (!code) {
        Value value;
        value.kernelResult = kIOReturnBadArgument;
        return value;
    }
    Value value = readInfo(*code);
    if (!value.ok()) return value;
    SMCKeyData_t input;
    SMCKeyData_t output;
    input.key = *code;
    input.keyInfo.dataSize = value.dataSize;
    input.data8 = kSMCCommandReadBytes;
    value.kernelResult = connection_.callStructMethod(kSMCUserClientSelector, input, output);
    if (value.kernelResult != kIOReturnSuccess) return value;
    value.firmwareResult = output.result;
    std::copy_n(output.bytes.begin(), value.dataSize, value.bytes.begin());
    return value;
}

SMCKeyClient::Value SMCKeyClient::write(std::string_view key, const std::vector<std::uint8_t>& bytes) {
    auto code = fourCharCode(key);
    if (!code) {
        Value value;
        value.kernelResult = kIOReturnBadArgument;
        return value;
    }
    Value value = readInfo(*code);
    if (!value.ok()) return value;
    SMCKeyData_t input;
    SMCKeyData_t output;
    input.key = *code;
    input.data8 = kSMCCommandWriteBytes;
    input.keyInfo.dataSize = value.dataSize;
    input.keyInfo.dataType = fourCharCode(value.dataType).value_or(0);
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), value.dataSize), input.bytes.begin());
    value.kernelResult = connection_.callStructMethod(kSMCUserClientSelector, input, output);
    if (value.kernelResult != kIOReturnSuccess) return value;
    value.firmwareResult = output.result;
    value.bytes = input.bytes;
    return value;
}

SMCKeyClient::Value SMCKeyClient::writeNumber(std::string_view key, double number) {
    auto code = fourCharCode(key);
    if (!code) {
        Value value;
        value.kernelResult = kIOReturnBadArgument;
        return value;
    }
    Value info = readInfo(*code);
    if (!info.ok()) return info;
    SMCValueCodec::Bytes encoded{};
    if (!SMCValueCodec::encode(info.dataType, number, encoded)) {
        info.firmwareResult = kSMCResultBadArgument;
        return info;
    }
    return write(key, std::vector<std::uint8_t>(encoded.begin(), encoded.begin() + info.dataSize));
}

}  // namespace quillmar::platform
