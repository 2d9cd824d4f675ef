#pragma once

#include <cstdint>

namespace quillmar::controlcore {

// Reads a fan's maximum speed from the SMC.
class FanMaximumReader {
public:
    virtual ~FanMaximumReader() = default;

    // The maximum in RPM; 0 when it cannot be read.
    virtual std::int64_t maxFanRPM(int fanIndex) = 0;
};

}  // namespace quillmar::controlcore
