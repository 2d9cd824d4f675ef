#pragma once

#include <string_view>

namespace quillmar::platform {

// Writes all of `data` to `fd`, going on after a short write or an interrupted call; false when
// the descriptor refused (the part already written stays written).
bool writeAll(int fd, std::string_view data);

}  // namespace quillmar::platform
