#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/smc/SMCConnection.h"
#include "platform/smc/SMCFanRange.h"
#include "platform/smc/SMCVal_t.h"

namespace quillmar::platform {

// Whole-key reads and writes over an SMC connection (key information, then the bytes): the
// one client of the user-client record for the daemon, the app, the stand-in tools and the
// tests. It holds no state of its own; the connection serialises the calls.
class SMCKeyClient {
public:
    // The user-client call an answer stopped at.
    enum class Step { none, keyInfo, readBytes, writeBytes };

    struct Value {
        IOReturn kernelResult = kIOReturnSuccess;
        std::uint8_t firmwareResult = 0;  // the firmware's result of the call that failed, else 0
        Step failedStep = Step::none;
        std::uint32_t dataSize = 0;
        std::string dataType;  // four characters when the key exists
        std::uint8_t attributes = 0;
        std::array<std::uint8_t, 32> bytes{};

        bool ok() const { return failedStep == Step::none && dataSize > 0; }
        bool keyNotFound() const;
        std::optional<double> number() const;  // decoded by type; absent when not ok
    };

    explicit SMCKeyClient(SMCConnection& connection) : connection_(connection) {}

    // Both calls checked: the first kernel or firmware failure ends the read, and key
    // information with a size outside 1-32 counts as a failure of that call.
    Value read(std::string_view key);
    // The second call of `read` alone, for a key whose information `read` already gave: a
    // reader of the same keys again and again asks for each key's size and type once.
    Value readBytes(std::string_view key, const Value& info);
    // A key for `readMany`, with its size and type when an earlier read gave them.
    struct KeyRead {
        std::string_view key;
        const Value* info = nullptr;  // as `readBytes` takes it; absent: as `read`
    };
    // Each key as `read` or `readBytes` answers it, in the order given, with the calls made in
    // batches the connection answers together: the information of the keys that need it, then
    // the bytes of all. A call that gets no answer ends the reads: every key whose read it
    // left unfinished, and every key after that one, answers kIOReturnNotResponding.
    std::vector<Value> readMany(std::span<const KeyRead> keys);
    // Writes the leading bytes of the key with its own size and type; the answer carries the
    // results of the information read and of the write.
    Value write(std::string_view key, const std::vector<std::uint8_t>& bytes);
    // Encodes `value` in the key's own type and writes it.
    Value writeNumber(std::string_view key, double value);

    // The read of the classic client: only the kernel's verdict counts. A key that does not
    // exist reads as success with dataSize 0; the bytes call is made whatever the key
    // information said, and the first dataSize bytes (at most 32) are copied.
    IOReturn readKey(SMCVal_t& value);
    // One write call with the size and type `value` carries (a read-modify-write); 0 only
    // when both the kernel and the firmware accepted the bytes.
    IOReturn writeKey(const SMCVal_t& value);

    // A key as the readers take it: absent when the read fails, the key does not exist, its
    // type is not one the codec knows, or all 32 bytes are zero (except the fan mode keys,
    // whose zero is a real value: automatic).
    std::optional<double> readValue(const std::string& key);
    // "F<n>Mn" and "F<n>Mx", read as `readValue` does.
    SMCFanRange readFanRange(int fanIndex);

private:
    Value readInfo(std::uint32_t code);
    static SMCKeyData_t infoRequest(std::uint32_t code);
    static Value infoAnswer(IOReturn result, const SMCKeyData_t& output);
    static SMCKeyData_t bytesRequest(std::uint32_t code, const Value& info);
    static Value bytesAnswer(const Value& info, IOReturn result, const SMCKeyData_t& output);

    SMCConnection& connection_;
};

}  // namespace quillmar::platform
