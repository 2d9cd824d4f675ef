#include "platform/smc/SMCKeyClient.h"

#include <algorithm>

#include "platform/smc/SMCValueCodec.h"

namespace quillmar::platform {
namespace {

// Keys whose all-zero value is a real reading (automatic, no fan forced), not a missing one.
bool zeroIsAValue(std::string_view key) {
    return key == "FS! " || key == "F0Md" || key == "F1Md" || key == "F0md" || key == "F1md";
}

SMCKeyClient::Value refused(SMCKeyClient::Step step) {
    SMCKeyClient::Value value;
    value.kernelResult = kIOReturnBadArgument;
    value.failedStep = step;
    return value;
}

}  // namespace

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
    if (value.kernelResult != kIOReturnSuccess) {
        value.failedStep = Step::keyInfo;
        return value;
    }
    if (output.result != kSMCResultSuccess || output.keyInfo.dataSize == 0 || output.keyInfo.dataSize > 32) {
        value.failedStep = Step::keyInfo;
        value.firmwareResult = output.result;
        return value;
    }
    value.dataSize = output.keyInfo.dataSize;
    value.dataType = fourCharString(output.keyInfo.dataType);
    value.attributes = output.keyInfo.dataAttributes;
    return value;
}

SMCKeyClient::Value SMCKeyClient::read(std::string_view key) {
    auto code = fourCharCode(key);
    if (!code) return refused(Step::keyInfo);
    Value value = readInfo(*code);
    if (value.failedStep != Step::none) return value;
    return readBytes(key, value);
}

SMCKeyClient::Value SMCKeyClient::readBytes(std::string_view key, const Value& info) {
    auto code = fourCharCode(key);
    if (!code) return refused(Step::keyInfo);
    Value value = info;
    value.kernelResult = kIOReturnSuccess;
    value.firmwareResult = 0;
    value.failedStep = Step::none;
    value.bytes = {};
    SMCKeyData_t input;
    SMCKeyData_t output;
    input.key = *code;
    input.keyInfo.dataSize = value.dataSize;
    input.data8 = kSMCCommandReadBytes;
    value.kernelResult = connection_.callStructMethod(kSMCUserClientSelector, input, output);
    if (value.kernelResult != kIOReturnSuccess || output.result != kSMCResultSuccess) {
        value.failedStep = Step::readBytes;
        value.firmwareResult = value.kernelResult == kIOReturnSuccess ? output.result : 0;
        return value;
    }
    std::copy_n(output.bytes.begin(), value.dataSize, value.bytes.begin());
    return value;
}

SMCKeyClient::Value SMCKeyClient::write(std::string_view key, const std::vector<std::uint8_t>& bytes) {
    auto code = fourCharCode(key);
    if (!code) return refused(Step::keyInfo);
    Value value = readInfo(*code);
    if (value.failedStep != Step::none) return value;
    SMCKeyData_t input;
    SMCKeyData_t output;
    input.key = *code;
    input.data8 = kSMCCommandWriteBytes;
    input.keyInfo.dataSize = value.dataSize;
    input.keyInfo.dataType = fourCharCode(value.dataType).value_or(0);
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), value.dataSize), input.bytes.begin());
    value.kernelResult = connection_.callStructMethod(kSMCUserClientSelector, input, output);
    value.bytes = input.bytes;
    if (value.kernelResult != kIOReturnSuccess || output.result != kSMCResultSuccess) {
        value.failedStep = Step::writeBytes;
        value.firmwareResult = value.kernelResult == kIOReturnSuccess ? output.result : 0;
    }
    return value;
}

SMCKeyClient::Value SMCKeyClient::writeNumber(std::string_view key, double number) {
    auto code = fourCharCode(key);
    if (!code) return refused(Step::keyInfo);
    Value info = readInfo(*code);
    if (info.failedStep != Step::none) return info;
    SMCValueCodec::Bytes encoded{};
    if (!SMCValueCodec::encode(info.dataType, number, encoded)) {
        info.failedStep = Step::writeBytes;
        info.firmwareResult = kSMCResultBadArgument;
        return info;
    }
    return write(key, std::vector<std::uint8_t>(encoded.begin(), encoded.begin() + info.dataSize));
}

IOReturn SMCKeyClient::readKey(SMCVal_t& value) {
    const auto code = fourCharCode(value.key);
    if (!code) return kIOReturnBadArgument;
    SMCKeyData_t input;
    SMCKeyData_t output;
    input.key = *code;
    input.data8 = kSMCCommandReadKeyInfo;
    if (IOReturn result = connection_.callStructMethod(kSMCUserClientSelector, input, output);
        result != kIOReturnSuccess) {
        return result;
    }
    value.dataSize = output.keyInfo.dataSize;
    value.dataType = fourCharString(output.keyInfo.dataType);

    input.keyInfo.dataSize = value.dataSize;
    input.data8 = kSMCCommandReadBytes;
    output = SMCKeyData_t{};
    if (IOReturn result = connection_.callStructMethod(kSMCUserClientSelector, input, output);
        result != kIOReturnSuccess) {
        return result;
    }
    const std::size_t count = std::min<std::size_t>(value.dataSize, value.bytes.size());
    std::copy_n(output.bytes.begin(), count, value.bytes.begin());
    return kIOReturnSuccess;
}

IOReturn SMCKeyClient::writeKey(const SMCVal_t& value) {
    const auto code = fourCharCode(value.key);
    if (!code) return kIOReturnBadArgument;
    SMCKeyData_t input;
    SMCKeyData_t output;
    input.key = *code;
    input.data8 = kSMCCommandWriteBytes;
    input.keyInfo.dataSize = value.dataSize;
    input.keyInfo.dataType = fourCharCode(value.dataType).value_or(0);
    input.bytes = value.bytes;
    if (IOReturn result = connection_.callStructMethod(kSMCUserClientSelector, input, output);
        result != kIOReturnSuccess) {
        return result;
    }
    return output.result == kSMCResultSuccess ? kIOReturnSuccess : kIOReturnError;
}

std::optional<double> SMCKeyClient::readValue(const std::string& key) {
    auto value = SMCVal_t::fresh(key);
    if (readKey(value) != kIOReturnSuccess || value.dataSize == 0) return std::nullopt;
    const bool allZero = std::all_of(value.bytes.begin(), value.bytes.end(), [](std::uint8_t b) { return b == 0; });
    if (allZero && !zeroIsAValue(key)) return std::nullopt;
    return SMCValueCodec::decode(value.dataType, value.bytes.data(), value.bytes.size());
}

SMCFanRange SMCKeyClient::readFanRange(int fanIndex) {
    const std::string fan = "F" + std::to_string(fanIndex);
    return {SMCFanRange::wholeRPM(readValue(fan + "Mn")), SMCFanRange::wholeRPM(readValue(fan + "Mx"))};
}

}  // namespace quillmar::platform
