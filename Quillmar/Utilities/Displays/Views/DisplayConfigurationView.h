#pragma once

#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/Binding.h"
#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/Displays/DisplayListModel.h"

class QScreen;
class QTimer;
class QVBoxLayout;

namespace quillmar::uikit {
class DSMoreButton;
class KitLabel;
class ToggleSwitch;
}  // namespace quillmar::uikit

namespace quillmar::utilities::views {

class DisplaySymbol;

// The workbench's read-only card of connected displays: each with its name, whether it is the
// built-in panel, its resolution and refresh rate, and its colour profile. It carries its
// feature's switch and "more" button and changes no display. The screens are the desktop's as Qt
// lists them, matched to the display arrangement by connector on the model's work queue; the
// list is read again when the card is shown, when a screen comes, goes or changes, when the app
// becomes active and when a colour profile changes.
class DisplayConfigurationView final : public uikit::CardSurface {
public:
    static constexpr std::int64_t kCopyNumber = 7;

    DisplayConfigurationView(displays::DisplayListModel& model, const uikit::KitEnvironment& environment,
                             uikit::Binding<bool> isOn, std::function<void()> onMore, QWidget* parent = nullptr);
    ~DisplayConfigurationView() override;

    // The workbench applies a change: the switch takes no input meanwhile.
    void setBusy(bool busy);
    void setError(std::optional<std::string> error);
    // The page's switch value changed outside the card.
    void switchValueChanged();
    // A display's colour profile was assigned or taken away.
    void colorProfilesChanged() { scheduleRefresh(); }

    struct Row {
        DisplaySymbol* symbol = nullptr;
        uikit::KitLabel* name = nullptr;
        uikit::KitLabel* mode = nullptr;  // "2880 × 1800 · 60 Hz"
        uikit::KitLabel* profile = nullptr;
    };
    // What the card shows, for tests.
    const std::vector<Row>& rows() const { return rows_; }
    int dividerCount() const { return dividers_; }
    uikit::ToggleSwitch* toggle() const { return toggle_; }
    uikit::KitLabel* titleLabel() const { return title_; }
    uikit::KitLabel* summaryLabel() const { return summary_; }
    uikit::KitLabel* captionLabel() const { return caption_; }
    uikit::KitLabel* errorLabel() const { return error_; }
    uikit::KitLabel* noticeLabel() const { return notice_; }
    uikit::DSMoreButton* moreButton() const { return more_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();
    void scheduleRefresh();
    void refresh();
    void watch(QScreen* screen);
    void rebuildRows();
    void showNotice();

    displays::DisplayListModel& model_;
    const uikit::KitEnvironment& environment_;
    uikit::Binding<bool> isOn_;
    bool busy_ = false;
    std::optional<std::string> errorText_;

    uikit::KitLabel* title_ = nullptr;
    uikit::ToggleSwitch* toggle_ = nullptr;
    uikit::KitLabel* summary_ = nullptr;
    uikit::KitLabel* caption_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QWidget* rowsBox_ = nullptr;
    uikit::KitLabel* notice_ = nullptr;
    uikit::KitLabel* error_ = nullptr;
    uikit::DSMoreButton* more_ = nullptr;
    QTimer* refreshTimer_ = nullptr;
    std::vector<Row> rows_;
    int dividers_ = 0;
    std::vector<base::Subscription> subscriptions_;
};

}  // namespace quillmar::utilities::views
