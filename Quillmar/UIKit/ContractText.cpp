#include "Quillmar/UIKit/ContractText.h"

#include "Quillmar/L10n/UnicodeText.h"

namespace quillmar::uikit {

std::string ContractText::display(std::string_view text, const KitEnvironment& environment) {
    return std::string(l10n::UnicodeText::trimmed(environment.displayName(text)));
}

}  // namespace quillmar::uikit
