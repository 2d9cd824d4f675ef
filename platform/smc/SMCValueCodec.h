#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmar::platform {

// The SMC's numeric encodings, by type code. Decoding looks at the leading bytes only and
// answers nothing for a type it does not know or bytes too short for the type.
struct SMCValueCodec {
    using Bytes = std::array<std::uint8_t, 32>;

    // "ui8 ", "ui16" and "ui32" (big-endian), "flt " (IEEE single, little-endian),
    // "fpe2" (unsigned, two fraction bits, the fraction dropped), "sp78" (signed, big-endian,
    // / 256: a machine left in the cold reads below 0 °C, not some 250 °C).
    static std::optional<double> decode(std::string_view type, const std::uint8_t* bytes, std::size_t size);

    // The size a type occupies; 0 for a type not listed above.
    static std::size_t sizeOf(std::string_view type);

    // Encodes a value into the leading bytes of `bytes`; false for an unknown type or a value
    // the type cannot hold (not finite, out of range, negative for the unsigned types).
    static bool encode(std::string_view type, double value, Bytes& bytes);
};

}  // namespace quillmar::platform
