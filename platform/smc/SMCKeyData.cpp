/*
 * Converts the SMC call record between its in-memory struct and its 80-byte wire form, and key
 * names between text and number. Encoding and decoding walk the same offsets with matching
 * little-endian helpers, so a field added or moved in one must change in the other. The byte order
 * comes from shifts and does not depend on the host. Key codes are packed the other way round,
 * with the first character in the highest byte.
 */
#include "platform/smc/SMCKeyData.h"

#include <cstring>

namespace quillmar::platform {
namespace {

// Field offsets of the record; the gaps between them are the alignment padding of the
// platform's own structure and stay zero.
constexpr std::size_t kKeyOffset = 0;
// vers fills bytes 4 to 9, four single bytes and a 16-bit release at 8, so 10 and 11 are padding.
constexpr std::size_t kVersOffset = 4;
constexpr std::size_t kPLimitOffset = 12;
// keyInfo takes nine bytes, 28 to 36, which leaves 37 to 39 as padding before the result.
constexpr std::size_t kKeyInfoOffset = 28;
constexpr std::size_t kResultOffset = 40;
constexpr std::size_t kStatusOffset = 41;
constexpr std::size_t kData8Offset = 42;
constexpr std::size_t kData32Offset = 44;
// The 32 data bytes from 48 end the record at 80.
constexpr std::size_t kBytesOffset = 48;

void put16(SMCKeyDataWire& wire, std::size_t at, std::uint16_t value) {
    wire[at] = static_cast<std::uint8_t>(value);
    wire[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The lowest byte goes first: 0x46304D64 is stored as 64 4D 30 46.
void put32(SMCKeyDataWire& wire, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) wire[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t get16(const SMCKeyDataWire& wire, std::size_t at) {
    return static_cast<std::uint16_t>(wire[at] | (wire[at + 1] << 8));
}

std::uint32_t get32(const SMCKeyDataWire& wire, std::size_t at) {
    std::uint32_t value = 0;
    // The byte is widened to unsigned before the shift; as a plain int, a value of 0x80 or more
    // moved up by 24 would reach the sign bit.
    for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(wire[at + i]) << (8 * i);
    return value;
}

}  // namespace

SMCKeyDataWire encodeSMCKeyData(const SMCKeyData_t& data) {
    // The braces zero the whole record, and nothing below writes the padding.
    SMCKeyDataWire wire{};
    put32(wire, kKeyOffset, data.key);
    wire[kVersOffset] = data.vers.major;
    wire[kVersOffset + 1] = data.vers.minor;
    wire[kVersOffset + 2] = data.vers.build;
    wire[kVersOffset + 3] = data.vers.reserved;
    put16(wire, kVersOffset + 4, data.vers.release);
    put16(wire, kPLimitOffset, data.pLimitData.version);
    put16(wire, kPLimitOffset + 2, data.pLimitData.length);
    put32(wire, kPLimitOffset + 4, data.pLimitData.cpuPLimit);
    put32(wire, kPLimitOffset + 8, data.pLimitData.gpuPLimit);
    put32(wire, kPLimitOffset + 12, data.pLimitData.memPLimit);
    put32(wire, kKeyInfoOffset, data.keyInfo.dataSize);
    put32(wire, kKeyInfoOffset + 4, data.keyInfo.dataType);
    wire[kKeyInfoOffset + 8] = data.keyInfo.dataAttributes;
    wire[kResultOffset] = data.result;
    wire[kStatusOffset] = data.status;
    wire[kData8Offset] = data.data8;
    put32(wire, kData32Offset, data.data32);
    std::memcpy(wire.data() + kBytesOffset, data.bytes.data(), data.bytes.size());
    return wire;
}

SMCKeyData_t decodeSMCKeyData(const SMCKeyDataWire& wire) {
    SMCKeyData_t data;
    data.key = get32(wire, kKeyOffset);
    data.vers.major = wire[kVersOffset];
    data.vers.minor = wire[kVersOffset + 1];
    data.vers.build = wire[kVersOffset + 2];
    data.vers.reserved = wire[kVersOffset + 3];
    data.vers.release = get16(wire, kVersOffset + 4);
    data.pLimitData.version = get16(wire, kPLimitOffset);
    data.pLimitData.length = get16(wire, kPLimitOffset + 2);
    data.pLimitData.cpuPLimit = get32(wire, kPLimitOffset + 4);
    data.pLimitData.gpuPLimit = get32(wire, kPLimitOffset + 8);
    data.pLimitData.memPLimit = get32(wire, kPLimitOffset + 12);
    data.keyInfo.dataSize = get32(wire, kKeyInfoOffset);
    data.keyInfo.dataType = get32(wire, kKeyInfoOffset + 4);
    data.keyInfo.dataAttributes = wire[kKeyInfoOffset + 8];
    data.result = wire[kResultOffset];
    data.status = wire[kStatusOffset];
    data.data8 = wire[kData8Offset];
    data.data32 = get32(wire, kData32Offset);
    std::memcpy(data.bytes.data(), wire.data() + kBytesOffset, data.bytes.size());
    return data;
}

std::optional<std::uint32_t> fourCharCode(std::string_view text) {
    if (text.size() != 4) return std::nullopt;
    std::uint32_t code = 0;
    // "F0Md" becomes 0x46304D64. The cast keeps a character of 0x80 or above from being added as a
    // negative number where char is signed, which would disturb the bytes already packed.
    for (char c : text) code = (code << 8) + static_cast<std::uint8_t>(c);
    return code;
}

std::string fourCharString(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto byte = static_cast<std::uint8_t>(code >> shift);
        // A byte of 0x80 or more is written as its two-byte UTF-8 form, so 0xE9 becomes C3 A9.
        // Such a text is longer than four bytes and fourCharCode will not take it back; codes of
        // plain ASCII bytes convert both ways.
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
        } else {
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

}  // namespace quillmar::platform
