#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quillmar::platform {

// One SMC key value as a client reads and writes it whole.
struct SMCVal_t {
    std::string key;             // exactly four characters ("F0Tg", "CHTE")
    std::uint32_t dataSize = 0;  // bytes the SMC reports for the key; 0 when it does not exist
    std::string dataType;        // four characters, trailing blanks included ("flt ", "ui8 ")
    // The first dataSize bytes hold the value; after a read-modify-write the rest are what
    // the read left there.
    std::array<std::uint8_t, 32> bytes{};

    // A value ready to be read into.
    static SMCVal_t fresh(std::string key) { return SMCVal_t{std::move(key), 0, {}, {}}; }
};

}  // namespace quillmar::platform
