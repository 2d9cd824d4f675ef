#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quillmar::platform {

// The DDC/CI channel of external monitors: which I2C buses lead to a display, and one message
// exchanged with the display on a bus.
class DisplayI2C {
public:
    // The 7-bit address of a display's DDC/CI endpoint (0x6E / 0x6F as 8-bit write / read).
    static constexpr std::uint8_t ddcAddress = 0x37;

    virtual ~DisplayI2C() = default;

    // The buses wired to the one connected display whose EDID reports these numbers (a serial
    // of 0 matches any); empty when no display, or more than one, does.
    virtual std::vector<int> busesFor(std::uint32_t vendor, std::uint32_t model, std::uint32_t serial) = 0;

    // Writes `message` to the display on `bus` and, when `replyCount` is not 0, reads that many
    // bytes after the display's reply delay. Nothing when the bus or the display failed.
    virtual std::optional<std::vector<std::uint8_t>> transact(int bus, const std::vector<std::uint8_t>& message,
                                                              std::size_t replyCount) = 0;
};

}  // namespace quillmar::platform
