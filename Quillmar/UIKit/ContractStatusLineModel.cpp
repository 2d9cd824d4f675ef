/*
 * Converts the stored status text on each call, so nothing cached can go stale.
 */
#include "Quillmar/UIKit/ContractStatusLineModel.h"

#include "Quillmar/UIKit/ContractText.h"

namespace quillmar::uikit {

std::string ContractStatusLineModel::text() const {
    return ContractText::display(text_, environment_);
}

}  // namespace quillmar::uikit
