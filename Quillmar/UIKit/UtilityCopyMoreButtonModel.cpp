/*
 * Lets one press through and refuses further ones until dismissed() clears the flag; title and
 * record are built afresh on each call.
 */
#include "Quillmar/UIKit/UtilityCopyMoreButtonModel.h"

#include "Quillmar/UIKit/UtilityApprovedCopy.h"

namespace quillmar::uikit {

std::string UtilityCopyMoreButtonModel::title() const {
    return environment_.tr("common.more");
}

FeatureSpec UtilityCopyMoreButtonModel::spec() const {
    return UtilityApprovedCopy::spec(number_);
}

bool UtilityCopyMoreButtonModel::press() {
    if (showing_) return false;
    showing_ = true;
    return true;
}

}  // namespace quillmar::uikit
