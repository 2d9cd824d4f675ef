#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/Binding.h"
#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/DetailModal.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/Displays/DisplayBlackoutController.h"
#include "Quillmar/Utilities/Displays/DisplayPatternController.h"

class QComboBox;
class QVBoxLayout;

namespace quillmar::uikit {
class DSFeatureActionButton;
class DSMoreButton;
class KitLabel;
class LookButton;
class UtilityCopyMoreButton;
}  // namespace quillmar::uikit

namespace quillmar::utilities::views {

class DisplaySymbol;

// The blackout card: every display with a button that covers or restores it, cover-all and,
// while anything is covered, restore-all. The screens are read again when the card is shown
// and whenever the desktop's screens change.
class DisplayBlackoutView final : public uikit::CardSurface {
public:
    static constexpr std::int64_t kCopyNumber = 8;

    DisplayBlackoutView(displays::DisplayBlackoutController& controller, displays::DisplayToolScreens& screens,
                        const uikit::KitEnvironment& environment, QWidget* parent = nullptr);

    struct Row {
        std::uint32_t displayID = 0;
        DisplaySymbol* symbol = nullptr;
        uikit::KitLabel* name = nullptr;
        uikit::LookButton* button = nullptr;
    };
    // What the card shows, for tests.
    const std::vector<Row>& rows() const { return rows_; }
    uikit::LookButton* coverAllButton() const { return coverAll_; }
    uikit::LookButton* restoreAllButton() const { return restoreAll_; }
    uikit::KitLabel* titleLabel() const { return title_; }
    uikit::KitLabel* summaryLabel() const { return summary_; }
    uikit::UtilityCopyMoreButton* moreButton() const { return more_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void readScreens();
    void rebuildRows();
    void refresh();

    displays::DisplayBlackoutController& controller_;
    displays::DisplayToolScreens& screenSource_;
    const uikit::KitEnvironment& environment_;
    std::vector<displays::DisplayToolScreen> screens_;
    uikit::KitLabel* title_ = nullptr;
    uikit::LookButton* coverAll_ = nullptr;
    uikit::LookButton* restoreAll_ = nullptr;
    uikit::KitLabel* summary_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    uikit::UtilityCopyMoreButton* more_ = nullptr;
    std::vector<Row> rows_;
    std::vector<base::Subscription> subscriptions_;
};

// The layout the test-pattern and adjustment cards share: title and summary beside a display
// picker and a start button, a "more" button below.
class DisplayPatternFeatureCard final : public uikit::CardSurface {
public:
    DisplayPatternFeatureCard(uikit::Binding<std::optional<std::uint32_t>> selectedDisplay,
                              std::function<void()> onMore, std::function<void()> action, QWidget* parent = nullptr);

    void setTexts(const std::string& title, const std::string& summary, const std::string& actionTitle,
                  const std::string& pickerLabel, const std::string& moreTitle);
    void setScreens(std::vector<displays::DisplayPatternScreen> screens);
    // The selection changed outside the picker.
    void selectionChanged();

    QComboBox* picker() const { return picker_; }
    uikit::DSFeatureActionButton* actionButton() const { return action_; }
    uikit::DSMoreButton* moreButton() const { return more_; }
    uikit::KitLabel* titleLabel() const { return title_; }
    uikit::KitLabel* summaryLabel() const { return summary_; }

private:
    uikit::Binding<std::optional<std::uint32_t>> selectedDisplay_;
    std::vector<displays::DisplayPatternScreen> screens_;
    uikit::KitLabel* title_ = nullptr;
    uikit::KitLabel* summary_ = nullptr;
    QComboBox* picker_ = nullptr;
    uikit::DSFeatureActionButton* action_ = nullptr;
    uikit::DSMoreButton* more_ = nullptr;
};

// What sets the test-pattern card and the adjustment card apart.
struct DisplayPatternToolTexts {
    std::int64_t copyNumber = 0;
    std::function<std::string(const uikit::KitEnvironment&)> title;
    std::function<std::string(const uikit::KitEnvironment&)> summary;
    std::string actionKey;
};

// One of the two cards that start a tool of the pattern controller on a chosen display. Each
// keeps its own selection, which starts empty and falls on the first display when the card is
// shown or the chosen one goes. Taking the card off the page closes the tool's window. The
// controller and the environment outlive the card.
class DisplayPatternToolView : public QWidget {
public:
    DisplayPatternFeatureCard* card() const { return card_; }
    std::optional<std::uint32_t> selectedDisplay() const { return selectedDisplay_; }
    uikit::KitLabel* errorLabel() const { return error_; }
    uikit::DetailModal* detailModal() const { return modal_; }
    ~DisplayPatternToolView() override;

protected:
    DisplayPatternToolView(displays::DisplayPatternController& controller, const uikit::KitEnvironment& environment,
                           DisplayPatternToolTexts texts, bool showsError,
                           std::function<void(std::uint32_t displayID)> start, QWidget* parent);

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void reconcileSelection();
    void retranslate();
    void showError();
    void openInfo();

    displays::DisplayPatternController& controller_;
    const uikit::KitEnvironment& environment_;
    DisplayPatternToolTexts texts_;
    std::function<void(std::uint32_t)> start_;
    std::optional<std::uint32_t> selectedDisplay_;
    bool showingInfo_ = false;
    std::vector<std::uint32_t> listedIDs_;
    DisplayPatternFeatureCard* card_ = nullptr;
    uikit::KitLabel* error_ = nullptr;
    QPointer<uikit::DetailModal> modal_;
    std::vector<base::Subscription> subscriptions_;
};

// The test-pattern card: starts the sequence with white; the controller's error shows below.
class DisplayTestIntegrationView final : public DisplayPatternToolView {
public:
    static constexpr std::int64_t kCopyNumber = 9;
    DisplayTestIntegrationView(displays::DisplayPatternController& controller, const uikit::KitEnvironment& environment,
                               QWidget* parent = nullptr);
};

// The adjustment card: starts the gamma walkthrough in the language selected at that moment.
class DisplayAdjustmentIntegrationView final : public DisplayPatternToolView {
public:
    static constexpr std::int64_t kCopyNumber = 10;
    DisplayAdjustmentIntegrationView(displays::DisplayPatternController& controller,
                                     const uikit::KitEnvironment& environment, QWidget* parent = nullptr);
};

}  // namespace quillmar::utilities::views
