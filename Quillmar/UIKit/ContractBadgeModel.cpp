/*
 * Looks the badge's text up again on each call instead of caching it.
 */
#include "Quillmar/UIKit/ContractBadgeModel.h"

#include "Quillmar/UIKit/ContractText.h"

namespace quillmar::uikit {

std::string ContractBadgeModel::text() const {
    return ContractText::display(title_, environment_);
}

}  // namespace quillmar::uikit
