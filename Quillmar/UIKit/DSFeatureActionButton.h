#pragma once

#include <functional>
#include <string>

#include "Quillmar/UIKit/DSFeatureActionButtonModel.h"
#include "Quillmar/UIKit/LookButton.h"

namespace quillmar::uikit {

// The filled feature action button; a click runs `action` (and emits clicked()). Its title
// stays on one line and is truncated when there is no room.
class DSFeatureActionButton : public LookButton {
    Q_OBJECT

public:
    DSFeatureActionButton(std::string title, std::string systemImage, DynamicColor color, DynamicColor foregroundColor,
                          std::function<void()> action, QWidget* parent = nullptr);

    void setModel(DSFeatureActionButtonModel model);
    const DSFeatureActionButtonModel& model() const { return model_; }
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    // Draws the whole button at this opacity (dimmed controls use 0.45).
    void setOpacity(double opacity);

private:
    DSFeatureActionButtonModel model_;
    std::function<void()> action_;
    double opacity_ = 1.0;
};

}  // namespace quillmar::uikit
