#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmar::utilities {

// A peripheral's identity that survives reconnects and restarts, shared by everything that
// remembers a device (battery alerts, mouse profiles): "<vendor>:<product>:<suffix>", the
// suffix "s" and the first 8 bytes of the SHA-256 of the trimmed serial in hexadecimal, else
// "l" and a non-zero location, else "r" and the registry entry.
std::string stableDeviceID(std::int64_t vendor, std::int64_t product, const std::optional<std::string>& serial,
                           std::optional<std::uint32_t> location, std::uint64_t registryEntryID);

// The text without leading and trailing blanks and line breaks.
std::string trimmedDeviceText(const std::string& text);

}  // namespace quillmar::utilities
