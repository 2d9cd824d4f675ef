#pragma once

#include <functional>
#include <string>

#include "Quillmar/UIKit/ButtonLook.h"
#include "Quillmar/UIKit/DynamicColor.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {

// The panels' action button: white symbol and title on `color`, or, while disabled, grey on
// a faint grey face without shadow; a disabled button never runs its action.
class ContractActionButtonModel {
public:
    ContractActionButtonModel(std::string title, std::string systemImage, DynamicColor color, bool isDisabled,
                              std::function<void()> action, const KitEnvironment& environment)
        : title_(std::move(title)),
          systemImage_(std::move(systemImage)),
          color_(color),
          isDisabled_(isDisabled),
          action_(std::move(action)),
          environment_(environment) {}

    std::string title() const;
    bool isDisabled() const { return isDisabled_; }
    ButtonLook look() const;
    // Runs the action unless disabled; true when it ran.
    bool press();

    void setTitle(std::string title) { title_ = std::move(title); }
    void setSystemImage(std::string systemImage) { systemImage_ = std::move(systemImage); }
    void setColor(DynamicColor color) { color_ = color; }
    void setDisabled(bool isDisabled) { isDisabled_ = isDisabled; }
    void setAction(std::function<void()> action) { action_ = std::move(action); }

private:
    std::string title_;
    std::string systemImage_;
    DynamicColor color_;
    bool isDisabled_;
    std::function<void()> action_;
    const KitEnvironment& environment_;
};

}  // namespace quillmar::uikit
