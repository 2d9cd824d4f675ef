#pragma once

#include <QWidget>
#include <string>

#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::utilities::views {

// A system symbol drawn at a fixed size in one of the kit's colours; presses go to what lies
// beneath it.
class UtilitySymbolView final : public QWidget {
public:
    UtilitySymbolView(std::string name, uikit::DynamicColor color, int size, QWidget* parent = nullptr);

    void set(std::string name, uikit::DynamicColor color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    uikit::DynamicColor color_;
};

}  // namespace quillmar::utilities::views
