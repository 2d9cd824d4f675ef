#pragma once

#include <QFrame>
#include <QScrollArea>
#include <string>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/LookButton.h"

class QWidget;

// Small buttons and parts the workbench's page, its sheets and their sections share.
namespace quillmar::utilities::views {

// A borderless close symbol, named for assistive technology.
uikit::LookButton* closeSymbolButton(const std::string& accessibleName, QWidget* parent);
// A text button on the kit's interactive surface.
uikit::LookButton* plainTextButton(const std::string& title, QWidget* parent,
                                   const uikit::DynamicColor& color = uikit::DS::textPri());

// A scroll area without a frame or a ground of its own that fits its widget to its width: how
// what runs longer than its place scrolls there.
template <class Area = QScrollArea>
Area* plainScrollArea(QWidget* parent) {
    auto* area = new Area(parent);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->viewport()->setAutoFillBackground(false);
    return area;
}

}  // namespace quillmar::utilities::views
