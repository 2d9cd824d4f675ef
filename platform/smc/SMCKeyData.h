#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::platform {

// The 80-byte record exchanged with the SMC user client, in and out. On the wire every
// multi-byte integer is little-endian and every byte not named by a field is zero.
struct SMCKeyData_t {
    struct Version {
        std::uint8_t major = 0;
        std::uint8_t minor = 0;
        std::uint8_t build = 0;
        std::uint8_t reserved = 0;
        std::uint16_t release = 0;
    };
    struct PLimitData {
        std::uint16_t version = 0;
        std::uint16_t length = 0;
        std::uint32_t cpuPLimit = 0;
        std::uint32_t gpuPLimit = 0;
        std::uint32_t memPLimit = 0;
    };
    struct KeyInfo {
        std::uint32_t dataSize = 0;
        std::uint32_t dataType = 0;
        std::uint8_t dataAttributes = 0;
    };

    std::uint32_t key = 0;
    Version vers;
    PLimitData pLimitData;
    KeyInfo keyInfo;
    std::uint8_t result = 0;
    std::uint8_t status = 0;
    std::uint8_t data8 = 0;
    std::uint32_t data32 = 0;
    std::array<std::uint8_t, 32> bytes{};
};

inline constexpr std::size_t kSMCKeyDataSize = 80;
using SMCKeyDataWire = std::array<std::uint8_t, kSMCKeyDataSize>;

// The only structure method of the SMC user client.
inline constexpr std::uint32_t kSMCUserClientSelector = 2;

// Commands (`data8`).
inline constexpr std::uint8_t kSMCCommandReadKeyInfo = 9;
inline constexpr std::uint8_t kSMCCommandReadBytes = 5;
inline constexpr std::uint8_t kSMCCommandWriteBytes = 6;

// Firmware results (`result`): anything but success and key-not-found is a failure.
inline constexpr std::uint8_t kSMCResultSuccess = 0x00;
inline constexpr std::uint8_t kSMCResultError = 0x01;
inline constexpr std::uint8_t kSMCResultKeyNotFound = 0x84;
inline constexpr std::uint8_t kSMCResultNotWritable = 0x86;
inline constexpr std::uint8_t kSMCResultBadArgument = 0x89;
inline constexpr std::uint8_t kSMCResultBadCommand = 0x8A;

// Key-information attribute bits, as the simulated SMC reports them.
inline constexpr std::uint8_t kSMCAttributeReadable = 0x80;
inline constexpr std::uint8_t kSMCAttributeWritable = 0x40;

// Wire form of a record (little-endian, padding zero) and back.
SMCKeyDataWire encodeSMCKeyData(const SMCKeyData_t& data);
SMCKeyData_t decodeSMCKeyData(const SMCKeyDataWire& wire);

// Packs a four-character key or type ("F0Tg", "flt ") first character highest; absent
// unless the text is exactly four bytes.
std::optional<std::uint32_t> fourCharCode(std::string_view text);
// Unpacks a code, most significant byte first; a byte above 0x7F becomes the character of
// that code point (so the text is always four characters, UTF-8 encoded).
std::string fourCharString(std::uint32_t code);

}  // namespace quillmar::platform
