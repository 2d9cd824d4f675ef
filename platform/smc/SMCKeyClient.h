#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/smc/SMCConnection.h"

namespace quillmar::platform {

// Whole-key reads and writes over an SMC connection (key information, then the bytes),
// for the stand-in tools, tests and benchmarks. The daemon's own SMC client builds its
// calls from the record itself.
class SMCKeyClient {
public:
    struct Value {
        IOReturn kernelResult = kIOReturnSuccess;
        std::uint8_t firmwareResult = 0;  // of the first call that failed, else 0
        std::uint32_t dataSize = 0;
        std::string dataType;  // four characters when the key exists
        std::uint8_t attributes = 0;
        std::array<std::uint8_t, 32> bytes{};

        bool ok() const { return kernelResult == kIOReturnSuccess && firmwareResult == 0 && dataSize > 0; }
        bool keyNotFound() const;
        std::optional<double> number() const;  // decoded by type; absent when not ok
    };

    explicit SMCKeyClient(SMCConnection& connection) : connection_(connection) {}

    Value read(std::string_view key);
    // Writes the leading bytes of the key with its own size and type; the answer carries the
    // results of the information read and of the write.
    Value write(std::string_view key, const std::vector<std::uint8_t>& bytes);
    // Encodes `value` in the key's own type and writes it.
    Value writeNumber(std::string_view key, double value);

private:
    Value readInfo(std::uint32_t code);

    SMCConnection& connection_;
};

}  // namespace quillmar::platform
