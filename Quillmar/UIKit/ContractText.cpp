/*
 * Looks the text up first and trims the result afterwards, so the lookup receives surrounding
 * blanks unchanged.
 */
#include "Quillmar/UIKit/ContractText.h"

#include "shared/Text/UnicodeText.h"

namespace quillmar::uikit {

std::string ContractText::display(std::string_view text, const KitEnvironment& environment) {
    return std::string(shared::UnicodeText::trimmingWhitespaceAndNewlines(environment.displayName(text)));
}

}  // namespace quillmar::uikit
