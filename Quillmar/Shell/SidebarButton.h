#pragma once

#include <QAbstractButton>
#include <string>

#include "Quillmar/UIKit/FocusRing.h"

namespace quillmar::shell {

// One row of the sidebar: a symbol and a title on one line, leading; a page row is filled
// blue with white text while its page is shown. The title shrinks to 78 % before it
// truncates. Keyboard focus shows as a ring.
class SidebarButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int kMinimumHeight = 34;
    static constexpr int kCornerRadius = 9;

    SidebarButton(std::string itemId, QWidget* parent = nullptr);

    const std::string& itemId() const { return itemId_; }
    void setTitle(const std::string& title);
    void setSystemImage(std::string systemImage);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }

    // The title as drawn at the current width, and whether it had to be cut.
    QString visibleTitle() const;
    bool isTitleElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct FittedTitle {
        QString text;
        QFont font;
        bool elided = false;
    };
    FittedTitle fittedTitle(qreal available) const;
    qreal titleSpace() const;

    std::string itemId_;
    std::string systemImage_;
    bool selected_ = false;
    uikit::FocusRing focusRing_;
};

}  // namespace quillmar::shell
