#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "Quillmar/FanCurve/FanChoiceCardModel.h"
#include "Quillmar/UIKit/DetailModal.h"
#include "Quillmar/UIKit/FeatureSpec.h"

namespace quillmar::uikit {
class KitLabel;
class LookButton;
struct KitEnvironment;
}  // namespace quillmar::uikit

namespace quillmar::fanpage {

// An operating-mode card: a selection mark and the mode's title, its description and a "more"
// button that opens the mode's explanation. A click anywhere on the card (or on its mark)
// chooses the mode, also when it is chosen already; the "more" button only explains.
class FanChoiceCard : public QWidget {
    Q_OBJECT

public:
    FanChoiceCard(uikit::FeatureSpec spec, bool isSelected, std::function<void()> select,
                  const uikit::KitEnvironment& kit, QWidget* parent = nullptr);

    // Chosen or not, and whether the fans are not under the chosen mode.
    void setSelected(bool isSelected, bool notApplied = false);
    // Texts again, in the current language.
    void refresh();

    const FanChoiceCardModel& model() const { return model_; }
    bool showModal() const { return showModal_; }
    uikit::LookButton* markButton() const { return mark_; }
    uikit::KitLabel* titleLabel() const { return title_; }
    uikit::KitLabel* descriptionLabel() const { return description_; }
    uikit::KitLabel* notAppliedLabel() const { return notApplied_; }
    uikit::LookButton* moreButton() const { return more_; }
    uikit::DetailModal* detailModal() const { return modal_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void openDetailModal();

    const uikit::KitEnvironment& kit_;
    FanChoiceCardModel model_;
    std::function<void()> select_;
    bool showModal_ = false;
    QPointer<uikit::DetailModal> modal_;
    uikit::LookButton* mark_;
    uikit::KitLabel* title_;
    uikit::KitLabel* description_;
    uikit::KitLabel* notApplied_;
    uikit::LookButton* more_;
};

}  // namespace quillmar::fanpage
