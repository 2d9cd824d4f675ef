/*
 * Resolves title and value at call time; the value goes through the lookup too, so it may be a
 * key.
 */
#include "Quillmar/UIKit/ContractMetricModel.h"

#include "Quillmar/UIKit/ContractText.h"

namespace quillmar::uikit {

std::string ContractMetricModel::title() const {
    return ContractText::display(title_, environment_);
}

std::string ContractMetricModel::value() const {
    return ContractText::display(value_, environment_);
}

}  // namespace quillmar::uikit
