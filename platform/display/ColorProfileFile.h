#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace quillmar::platform {

// The largest colour profile read; real display profiles are a few kilobytes to a megabyte.
inline constexpr std::size_t kMaxColorProfileBytes = 4 * 1024 * 1024;

// The absolute path a "file://" URL names, escapes decoded; nothing for another scheme, a
// relative path, a broken escape or an escaped NUL.
std::optional<std::filesystem::path> fileURLPath(std::string_view url);

// The bytes of the profile file `url` names: nothing unless it is a regular file of at most
// kMaxColorProfileBytes. Opened without waiting, so a named pipe in its place cannot hang the
// caller.
std::optional<std::vector<std::uint8_t>> readColorProfile(std::string_view url);

}  // namespace quillmar::platform
