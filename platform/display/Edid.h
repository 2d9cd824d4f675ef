#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillmar::platform {

// The identity numbers of a display from its EDID base block: the vendor's three-letter code
// as its 16-bit number, the product code and the serial number, as displays report them.
struct EdidIdentity {
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::uint32_t serial = 0;
    std::string name;  // the monitor name descriptor; empty when there is none

    friend bool operator==(const EdidIdentity&, const EdidIdentity&) = default;
};

// Nothing unless the bytes start with a whole EDID base block (header and checksum right).
std::optional<EdidIdentity> parseEdid(std::span<const std::uint8_t> bytes);

// A base block for the given numbers and name, with a valid checksum: what simulated monitors
// report.
std::vector<std::uint8_t> makeEdid(std::uint16_t vendor, std::uint16_t model, std::uint32_t serial,
                                   const std::string& name);

}  // namespace quillmar::platform
