#pragma once

#include <optional>
#include <string_view>

#include <functional>

#include "Quillmar/Dashboard/DashboardTopPanels.h"
#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/KitEnvironment.h"

class QVBoxLayout;

namespace quillmar::uikit {
class KitLabel;
class LookButton;
}  // namespace quillmar::uikit

namespace quillmar::dashboard {

// The frame of the top row's two panels: a card with the title and subtitle, a tinted button
// at the top right, and the panel's content under them.
class DashboardPanelFrame : public uikit::CardSurface {
    Q_OBJECT

public:
    DashboardPanelFrame(const DashboardPanelHeader& header, std::function<void()> onButton,
                        const uikit::KitEnvironment& kit, QWidget* parent = nullptr);

    // The content goes under the header; the frame takes it over.
    void addContent(QWidget* content, int stretch = 0);
    void retranslate();
    // A text key that says what the header button could not do, shown in place of the subtitle
    // (and told to a screen reader with the button); none: the subtitle again.
    void setNote(std::optional<std::string_view> noteKey);

    uikit::KitLabel* titleLabel() const { return title_; }
    uikit::KitLabel* subtitleLabel() const { return subtitle_; }
    uikit::LookButton* headerButton() const { return button_; }

private:
    DashboardPanelHeader header_;
    std::optional<std::string_view> noteKey_;
    const uikit::KitEnvironment& kit_;
    uikit::KitLabel* title_;
    uikit::KitLabel* subtitle_;
    uikit::LookButton* button_;
    QVBoxLayout* column_;
};

}  // namespace quillmar::dashboard
