#pragma once

#include <string>

#include "Quillmar/UIKit/LookButton.h"

namespace quillmar::utilities::views {

// The filled button of the workbench's primary actions: blue with white text, grey when
// disabled, a little dimmed while held down.
class UtilityWorkbenchActionButton : public uikit::LookButton {
    Q_OBJECT

public:
    UtilityWorkbenchActionButton(std::string title, std::string systemImage, QWidget* parent = nullptr);
    void setTitle(std::string title);

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    std::string title_;
    std::string systemImage_;
};

}  // namespace quillmar::utilities::views
