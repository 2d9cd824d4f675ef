#pragma once

#include <QPushButton>

namespace quillmar::uikit {
class KitLabel;
}

namespace quillmar::recovery {

// One of the window's large action buttons: its title over a subtitle, left-aligned, at
// least 82 points tall. The subtitle wraps in its own smaller type, so the long Korean
// lines fit the window's width instead of being cut off.
class RecoveryActionButton : public QPushButton {
    Q_OBJECT

public:
    static constexpr int kHeight = 82;

    RecoveryActionButton(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    uikit::KitLabel* titleLabel() const { return title_; }
    uikit::KitLabel* subtitleLabel() const { return subtitle_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColours();

    uikit::KitLabel* title_;
    uikit::KitLabel* subtitle_;
};

}  // namespace quillmar::recovery
