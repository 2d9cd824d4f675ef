#pragma once

#include <string>
#include <string_view>

namespace quillmar::shared {

// Bytes that come from outside (a tool's output, a kernel name) checked or mended as UTF-8.
class Utf8Text {
public:
    // Overlong forms, surrogates and code points beyond Unicode count as invalid.
    static bool isValid(std::string_view bytes);
    // The text with every invalid sequence replaced by U+FFFD.
    static std::string repairing(std::string_view bytes);
};

}  // namespace quillmar::shared
