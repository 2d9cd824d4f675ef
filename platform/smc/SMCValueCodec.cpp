/*
 * Converts between doubles and the raw bytes of a key value, chosen by type code. Both directions
 * first ask sizeOf, whose 0 marks an unknown type and ends the call, then branch on the type. No
 * state is kept, and a failed encode leaves the caller's buffer untouched, since every check
 * precedes the first stored byte.
 */
#include "platform/smc/SMCValueCodec.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace quillmar::platform {
namespace {

// Earlier bytes move up, so 0x12 0x34 gives 0x1234; count must not exceed four.
std::uint32_t bigEndian(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

void putBigEndian(SMCValueCodec::Bytes& bytes, std::uint32_t value, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * (count - 1 - i)));
}

}  // namespace

std::size_t SMCValueCodec::sizeOf(std::string_view type) {
    if (type == "ui8 ") return 1;
    if (type == "ui16" || type == "fpe2" || type == "sp78") return 2;
    if (type == "ui32" || type == "flt ") return 4;
    return 0;
}

std::optional<double> SMCValueCodec::decode(std::string_view type, const std::uint8_t* bytes, std::size_t size) {
    const std::size_t needed = sizeOf(type);
    if (needed == 0 || size < needed) return std::nullopt;
    if (type == "ui8 " || type == "ui16" || type == "ui32") return static_cast<double>(bigEndian(bytes, needed));
    if (type == "flt ") {
        // Assembled byte by byte, so the host's byte order does not matter.
        std::uint32_t raw = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                            (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
        return static_cast<double>(std::bit_cast<float>(raw));
    }
    if (type == "fpe2") return static_cast<double>(bytes[0] * 64 + bytes[1] / 4);
    // "sp78" is two's complement: 0xFB 0x80 is -4.5 °C.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bigEndian(bytes, 2))) / 256.0;
}

bool SMCValueCodec::encode(std::string_view type, double value, Bytes& bytes) {
    const std::size_t size = sizeOf(type);
    if (size == 0 || !std::isfinite(value)) return false;
    if (type == "flt ") {
        auto raw = std::bit_cast<std::uint32_t>(static_cast<float>(value));
        for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(raw >> (8 * i));
        return true;
    }
    if (type == "sp78") {
        // Rounding comes before the range check: 127.999 becomes 32768 and is refused, while -4.5
        // becomes -1152.
        const double scaled = std::round(value * 256.0);
        if (scaled < -32768.0 || scaled > 32767.0) return false;
        putBigEndian(bytes, static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled)), 2);
        return true;
    }
    if (value < 0) return false;
    if (type == "fpe2") {
        auto whole = static_cast<std::uint32_t>(value);
        if (whole > 16383) return false;
        // The value times four, split over two bytes: 1200 gives 18 and 192, which decode reads as
        // 18 * 64 + 192 / 4.
        bytes[0] = static_cast<std::uint8_t>(whole / 64);
        bytes[1] = static_cast<std::uint8_t>((whole * 4) % 256);
        return true;
    }
    // Only the plain unsigned integers get here; a fraction is cut off, so 99.9 is stored as 99,
    // yet 255.5 is too large for one byte.
    const double limit = size == 1 ? 255.0 : size == 2 ? 65535.0 : 4294967295.0;
    if (value > limit) return false;
    putBigEndian(bytes, static_cast<std::uint32_t>(value), size);
    return true;
}

}  // namespace quillmar::platform
