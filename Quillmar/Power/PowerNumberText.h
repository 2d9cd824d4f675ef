#pragma once

#include <string>

namespace quillmar::power {

// Figures as the power views write them: always with "." whatever the desktop's locale
// (the app sets the process locale from the desktop, which printf would follow).
class PowerNumberText {
public:
    PowerNumberText() = delete;

    // `value` rounded to `digits` decimals ("45.3", "120"); "—" for a value that is no number.
    static std::string fixed(double value, int digits);
};

}  // namespace quillmar::power
