#pragma once

#include <string_view>

namespace quillmar::shared {

// Text comparisons the way a user reads them rather than byte by byte.
class TextSearch {
public:
    // Whether `fragment` occurs in `text` with letter case ignored under Unicode case folding
    // ("LM Studio" finds "lm studio helper", "MACBOOK" finds "MacBookPro18,3"). An empty
    // fragment is found nowhere; invalid UTF-8 is compared as replacement characters.
    static bool containsIgnoringCase(std::string_view text, std::string_view fragment);
};

}  // namespace quillmar::shared
