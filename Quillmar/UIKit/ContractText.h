#pragma once

#include <string>
#include <string_view>

#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {

// What the status panels show for a text a page hands them: an interface key, a short term
// ("partial", "set_fan_config") or an already translated text, each through the display-name
// lookup in the current language, without surrounding blanks.
class ContractText {
public:
    ContractText() = delete;

    static std::string display(std::string_view text, const KitEnvironment& environment);
};

}  // namespace quillmar::uikit
