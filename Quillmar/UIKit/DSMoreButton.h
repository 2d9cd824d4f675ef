#pragma once

#include <functional>
#include <string>

#include "Quillmar/UIKit/DSMoreButtonModel.h"
#include "Quillmar/UIKit/LookButton.h"

namespace quillmar::uikit {

// The link-style "more" button; a click runs `action` (and emits clicked()).
class DSMoreButton : public LookButton {
    Q_OBJECT

public:
    DSMoreButton(std::string title, std::function<void()> action, QWidget* parent = nullptr);

    void setTitle(std::string title);
    void setAction(std::function<void()> action) { action_ = std::move(action); }

private:
    DSMoreButtonModel model_;
    std::function<void()> action_;
};

}  // namespace quillmar::uikit
