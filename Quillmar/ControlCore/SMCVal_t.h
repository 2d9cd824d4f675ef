#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quillmar::controlcore {

// One key read from the SMC.
struct SMCVal_t {
    std::string key;             // exactly four characters, e.g. "FNum"
    std::uint32_t dataSize = 0;  // as the SMC reports it; 0 until read
    std::string dataType;        // four characters, trailing blanks included ("flt ")
    std::array<std::uint8_t, 32> bytes{};
};

}  // namespace quillmar::controlcore
