#pragma once

#include <QWidget>

class QBoxLayout;
class QVBoxLayout;

namespace quillmar::settings {

// Two groups of cards side by side, sharing the width equally, when both columns get at least
// 360 (more when a card needs it); otherwise one column, the left group above the right one.
class SettingsResponsiveColumns : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMinimumColumnWidth = 360;
    static constexpr int kSpacing = 12;

    explicit SettingsResponsiveColumns(QWidget* parent = nullptr);

    // The columns own what is added.
    void addLeft(QWidget* card);
    void addRight(QWidget* card);

    // The width from which both columns are shown side by side.
    int twoColumnWidth() const;
    bool showsTwoColumns() const { return twoColumns_; }
    QWidget* leftColumn() const { return left_; }
    QWidget* rightColumn() const { return right_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(int width);

    QWidget* left_;
    QWidget* right_;
    QVBoxLayout* leftLayout_;
    QVBoxLayout* rightLayout_;
    QBoxLayout* layout_;
    bool twoColumns_ = true;
};

}  // namespace quillmar::settings
