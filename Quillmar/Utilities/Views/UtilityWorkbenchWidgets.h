#pragma once

#include <string>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/LookButton.h"

class QWidget;

// Small buttons the workbench's page and sheets share.
namespace quillmar::utilities::views {

// A borderless close symbol, named for assistive technology.
uikit::LookButton* closeSymbolButton(const std::string& accessibleName, QWidget* parent);
// A text button on the kit's interactive surface.
uikit::LookButton* plainTextButton(const std::string& title, QWidget* parent,
                                   const uikit::DynamicColor& color = uikit::DS::textPri());

}  // namespace quillmar::utilities::views
