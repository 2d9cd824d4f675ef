/*
 * Keeps the panel's raw texts and converts title and subtitle on each read, so they follow the
 * current language. The status is handed out raw, since the badge does its own conversion.
 */
#include "Quillmar/UIKit/ContractPanelModel.h"

#include "Quillmar/UIKit/ContractText.h"
#include "shared/Text/UnicodeText.h"

namespace quillmar::uikit {

ContractPanelModel::ContractPanelModel(std::string title, std::string subtitle, std::string status,
                                       DynamicColor statusColor, const KitEnvironment& environment)
    : title_(std::move(title)),
      subtitle_(std::move(subtitle)),
      status_(std::move(status)),
      statusColor_(statusColor),
      environment_(environment) {}

std::string ContractPanelModel::title() const {
    return ContractText::display(title_, environment_);
}

std::string ContractPanelModel::subtitle() const {
    return ContractText::display(subtitle_, environment_);
}

bool ContractPanelModel::showsStatus() const {
    // Tests the raw status, not its display text: " \n" trims to nothing and gives false, while "
    // ok " gives true.
    return !shared::UnicodeText::trimmingWhitespaceAndNewlines(status_).empty();
}

}  // namespace quillmar::uikit
