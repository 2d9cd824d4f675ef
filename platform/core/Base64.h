#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::platform {

std::string base64Encode(const std::uint8_t* data, std::size_t size);
inline std::string base64Encode(const std::vector<std::uint8_t>& data) {
    return base64Encode(data.data(), data.size());
}
inline std::string base64Encode(std::string_view data) {
    return base64Encode(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}
// Absent when the text is not valid base64 (white space is not accepted).
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace quillmar::platform
