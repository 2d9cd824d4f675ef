#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Power/SafetyDrainTargetOptions.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {
class KitLabel;
class LookButton;
}  // namespace quillmar::uikit

namespace quillmar::power {

// The sheet in which the user picks the safety drain target: automatic, or one of four fixed
// percentages. A choice goes to the page, which closes the sheet once it took it; the sheet
// marks the target it was opened with. Escape and the close button close it.
class SafetyDrainTargetModal : public QDialog {
    Q_OBJECT

public:
    // One option: a symbol and two texts on a rounded face.
    class OptionRow : public QAbstractButton {
    public:
        OptionRow(const SafetyDrainTargetOptions::Option& option, QWidget* parent = nullptr);
        const SafetyDrainTargetOptions::Option& option() const { return option_; }
        void setOption(const SafetyDrainTargetOptions::Option& option);
        QSize sizeHint() const override;

    protected:
        void paintEvent(QPaintEvent* event) override;

    private:
        SafetyDrainTargetOptions::Option option_;
        QWidget* texts_;
        uikit::KitLabel* title_;
        uikit::KitLabel* caption_;
    };

    struct Actions {
        std::function<void(std::optional<std::int64_t>)> onSelect;
        std::function<void()> onClose;  // the sheet is gone
    };

    SafetyDrainTargetModal(std::int64_t autoTarget, std::optional<std::int64_t> selectedTarget, Actions actions,
                           const uikit::KitEnvironment& kit, QWidget* parent = nullptr);

    const std::vector<OptionRow*>& rows() const { return rows_; }
    uikit::LookButton* closeButton() const { return close_; }
    void done(int result) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void retext();
    void fitHeight();

    Actions actions_;
    const uikit::KitEnvironment& kit_;
    std::int64_t autoTarget_;
    std::optional<std::int64_t> selectedTarget_;
    std::vector<OptionRow*> rows_;
    uikit::KitLabel* title_;
    uikit::KitLabel* subtitle_;
    uikit::LookButton* close_;
    base::Subscription languageSubscription_;
};

}  // namespace quillmar::power
