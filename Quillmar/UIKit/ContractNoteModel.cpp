/*
 * Keeps the text as given and converts it on each read.
 */
#include "Quillmar/UIKit/ContractNoteModel.h"

#include "Quillmar/UIKit/ContractText.h"

namespace quillmar::uikit {

std::string ContractNoteModel::text() const {
    return ContractText::display(text_, environment_);
}

}  // namespace quillmar::uikit
