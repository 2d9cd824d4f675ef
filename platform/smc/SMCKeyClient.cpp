/*
 * Reads and writes SMC keys as two-step exchanges: a key-information call gives size and type, and
 * a second call moves the bytes. The request builders and answer parsers are shared by the single
 * reads and the batched readMany, so both judge an answer alike. Beside these checked calls, which
 * return a Value naming the step that failed, readKey and writeKey return a bare IOReturn, and
 * readValue and readFanRange build on readKey. The connection is held by reference and must
 * outlive the client.
 */
#include "platform/smc/SMCKeyClient.h"

#include <algorithm>

#include "platform/smc/SMCValueCodec.h"

namespace quillmar::platform {
namespace {

// Keys whose all-zero value is a real reading (automatic, no fan forced), not a missing one.
bool zeroIsAValue(std::string_view key) {
    // "FS! " carries a trailing space because fourCharCode takes exactly four characters. The
    // comparison is case-sensitive, so Md and md are listed separately, and just for fans 0 and 1.
    return key == "FS! " || key == "F0Md" || key == "F1Md" || key == "F0md" || key == "F1md";
}

// Answers for a key name that has no four-character code. No call is made for such a key, so
// kernelResult is set here and does not come from the connection.
SMCKeyClient::Value refused(SMCKeyClient::Step step) {
    SMCKeyClient::Value value;
    value.kernelResult = kIOReturnBadArgument;
    value.failedStep = step;
    return value;
}

// A write of the key's `dataSize` bytes as type `dataType`; the caller puts in the bytes.
SMCKeyData_t writeRequest(std::uint32_t code, std::uint32_t dataSize, std::string_view dataType) {
    SMCKeyData_t input;
    input.key = code;
    input.data8 = kSMCCommandWriteBytes;
    input.keyInfo.dataSize = dataSize;
    input.keyInfo.dataType = fourCharCode(dataType).value_or(0);
    return input;
}

}  // namespace

bool SMCKeyClient::Value::keyNotFound() const {
    return kernelResult == kIOReturnSuccess && firmwareResult == kSMCResultKeyNotFound;
}

std::optional<double> SMCKeyClient::Value::number() const {
    if (!ok()) return std::nullopt;
    return SMCValueCodec::decode(dataType, bytes.data(), dataSize);
}

SMCKeyData_t SMCKeyClient::infoRequest(std::uint32_t code) {
    SMCKeyData_t input;
    input.key = code;
    input.data8 = kSMCCommandReadKeyInfo;
    return input;
}

SMCKeyClient::Value SMCKeyClient::infoAnswer(IOReturn result, const SMCKeyData_t& output) {
    Value value;
    value.kernelResult = result;
    if (value.kernelResult != kIOReturnSuccess) {
        value.failedStep = Step::keyInfo;
        return value;
    }
    // The record holds 32 data bytes, so a larger size could not be carried, and size 0 leaves
    // nothing to read. A size refused this way still keeps the firmware's result, which may be
    // success; failedStep is what marks the failure.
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

SMCKeyData_t SMCKeyClient::bytesRequest(std::uint32_t code, const Value& info) {
    SMCKeyData_t input;
    input.key = code;
    input.keyInfo.dataSize = info.dataSize;
    input.data8 = kSMCCommandReadBytes;
    return input;
}

SMCKeyClient::Value SMCKeyClient::bytesAnswer(const Value& info, IOReturn result, const SMCKeyData_t& output) {
    // Starting from the information keeps size, type and attributes even when the read fails. The
    // result fields and bytes are then reset, so nothing from an earlier read shows through when
    // info is a full Value from read.
    Value value = info;
    value.kernelResult = result;
    value.firmwareResult = 0;
    value.failedStep = Step::none;
    value.bytes = {};
    if (value.kernelResult != kIOReturnSuccess || output.result != kSMCResultSuccess) {
        value.failedStep = Step::readBytes;
        value.firmwareResult = value.kernelResult == kIOReturnSuccess ? output.result : 0;
        return value;
    }
    std::copy_n(output.bytes.begin(), std::min<std::size_t>(value.dataSize, 32), value.bytes.begin());
    return value;
}

SMCKeyClient::Value SMCKeyClient::readInfo(std::uint32_t code) {
    SMCKeyData_t output;
    const IOReturn result = connection_.callStructMethod(kSMCUserClientSelector, infoRequest(code), output);
    return infoAnswer(result, output);
}

SMCKeyClient::Value SMCKeyClient::read(std::string_view key) {
    auto code = fourCharCode(key);
    if (!code) return refused(Step::keyInfo);
    Value value = readInfo(*code);
    if (value.failedStep != Step::none) return value;
    return readBytes(key, value);
}

// The size in info goes into the request as it is and is not checked here, so info must come from
// a read whose key information succeeded.
SMCKeyClient::Value SMCKeyClient::readBytes(std::string_view key, const Value& info) {
    auto code = fourCharCode(key);
    if (!code) return refused(Step::keyInfo);
    SMCKeyData_t output;
    const IOReturn result = connection_.callStructMethod(kSMCUserClientSelector, bytesRequest(*code, info), output);
    return bytesAnswer(info, result, output);
}

// Only keys that need a call enter calls, and callKeys maps each call back to its key. With key 0
// already known and keys 1 and 2 not, the first batch has calls 0 and 1, for keys 1 and 2.
std::vector<SMCKeyClient::Value> SMCKeyClient::readMany(std::span<const KeyRead> keys) {
    std::vector<Value> answers(keys.size());
    std::vector<std::optional<std::uint32_t>> codes(keys.size());
    std::vector<SMCCall> calls;
    std::vector<std::size_t> callKeys;  // the key each call is for

    // The information of the keys whose size and type are not known yet.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        codes[i] = fourCharCode(keys[i].key);
        if (!codes[i]) {
            answers[i] = refused(Step::keyInfo);
        } else if (keys[i].info) {
            answers[i] = *keys[i].info;
        } else {
            calls.push_back({kSMCUserClientSelector, infoRequest(*codes[i]), {}, kIOReturnNotResponding});
            callKeys.push_back(i);
        }
    }
    std::size_t unanswered = keys.size();  // the first key whose read got no answer
    if (!calls.empty()) {
        connection_.callStructMethods(calls);
        for (std::size_t c = 0; c < calls.size(); ++c) {
            answers[callKeys[c]] = infoAnswer(calls[c].result, calls[c].output);
            // The batch contract repeats kIOReturnNotResponding for the calls after the first
            // silent one, so min keeps the earliest key.
            if (calls[c].result == kIOReturnNotResponding) unanswered = std::min(unanswered, callKeys[c]);
        }
    }

    // The bytes of every key that has its information, unless the SMC already stopped answering:
    // a second wait would only tell the same.
    calls.clear();
    callKeys.clear();
    if (unanswered == keys.size()) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // Keys with a refused name or failed information keep the answer they already have;
            // there is no valid size to ask for their bytes with.
            if (!codes[i] || answers[i].failedStep != Step::none) continue;
            calls.push_back({kSMCUserClientSelector, bytesRequest(*codes[i], answers[i]), {}, kIOReturnNotResponding});
            callKeys.push_back(i);
        }
        if (!calls.empty()) connection_.callStructMethods(calls);
        for (std::size_t c = 0; c < calls.size(); ++c) {
            // bytesAnswer copies the old answer into its own Value before this assignment, so the
            // same slot can be both source and target.
            answers[callKeys[c]] = bytesAnswer(answers[callKeys[c]], calls[c].result, calls[c].output);
            if (calls[c].result == kIOReturnNotResponding) unanswered = std::min(unanswered, callKeys[c]);
        }
    } else {
        // Keys ahead of the silence whose size and type were known were not read either.
        for (std::size_t i = 0; i < unanswered; ++i) {
            if (codes[i] && keys[i].info) unanswered = i;
        }
    }
    // Everything from unanswered on is overwritten, refused names included: with unanswered at 2
    // of five keys, keys 2, 3 and 4 report kIOReturnNotResponding. If it still equals keys.size(),
    // the loop does nothing.
    for (std::size_t i = unanswered; i < keys.size(); ++i) {
        Value silent = keys[i].info ? *keys[i].info : Value{};
        silent.kernelResult = kIOReturnNotResponding;
        silent.firmwareResult = 0;
        silent.failedStep = keys[i].info ? Step::readBytes : Step::keyInfo;
        silent.bytes = {};
        answers[i] = silent;
    }
    return answers;
}

SMCKeyClient::Value SMCKeyClient::write(std::string_view key, const std::vector<std::uint8_t>& bytes) {
    auto code = fourCharCode(key);
    if (!code) return refused(Step::keyInfo);
    Value value = readInfo(*code);
    if (value.failedStep != Step::none) return value;
    SMCKeyData_t input = writeRequest(*code, value.dataSize, value.dataType);
    SMCKeyData_t output;
    // Bytes beyond the key's size are dropped: five bytes for a two-byte key send the first two.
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
        // The codec refused the type or the number, so no write goes out. The bad-argument result
        // is set here, while kernelResult stays at success from the information call.
        info.firmwareResult = kSMCResultBadArgument;
        return info;
    }
    // write asks for the key information again, so a writeNumber that goes through makes three
    // calls.
    return write(key, std::vector<std::uint8_t>(encoded.begin(), encoded.begin() + info.dataSize));
}

IOReturn SMCKeyClient::readKey(SMCVal_t& value) {
    const auto code = fourCharCode(value.key);
    if (!code) return kIOReturnBadArgument;
    SMCKeyData_t input = infoRequest(*code);
    SMCKeyData_t output;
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
    // Bytes past count stay as the caller passed them in, so a caller that looks at all 32 needs a
    // cleared record.
    const std::size_t count = std::min<std::size_t>(value.dataSize, value.bytes.size());
    std::copy_n(output.bytes.begin(), count, value.bytes.begin());
    return kIOReturnSuccess;
}

IOReturn SMCKeyClient::writeKey(const SMCVal_t& value) {
    const auto code = fourCharCode(value.key);
    if (!code) return kIOReturnBadArgument;
    SMCKeyData_t input = writeRequest(*code, value.dataSize, value.dataType);
    SMCKeyData_t output;
    input.bytes = value.bytes;
    if (IOReturn result = connection_.callStructMethod(kSMCUserClientSelector, input, output);
        result != kIOReturnSuccess) {
        return result;
    }
    // Every firmware refusal becomes kIOReturnError here; write keeps the firmware's own code.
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
    // Index 0 gives F0Mn and F0Mx. An index of 10 or more gives five characters, which
    // fourCharCode does not accept.
    return {SMCFanRange::wholeRPM(readValue(fan + "Mn")), SMCFanRange::wholeRPM(readValue(fan + "Mx"))};
}

}  // namespace quillmar::platform
