#pragma once

#include <string>
#include <string_view>

namespace quillmar::shared {

// A tool's output or a system's label without the ASCII blanks (space, tab, CR, LF, vertical
// tab, form feed) at either end; every other byte, UTF-8 included, is kept as it stands.
std::string asciiTrimmed(std::string_view text);

}  // namespace quillmar::shared
