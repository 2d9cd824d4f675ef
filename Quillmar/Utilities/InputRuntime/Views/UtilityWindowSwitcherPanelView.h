#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "Quillmar/Utilities/InputRuntime/UtilityWindowSwitcher.h"

class QPropertyAnimation;
class QScrollArea;

namespace quillmar::utilities::views {

class UtilityWindowSwitcherTile;

// The window switcher's floating panel: one tile per window (its application's icon and a
// caption), the selected one highlighted, centred on the screen under the pointer. It never
// takes the keyboard focus: the keys stay with the switcher.
class UtilityWindowSwitcherPanelView final : public QWidget, public input::UtilityWindowSwitcherPanel {
    Q_OBJECT

public:
    // `reduceMotion` is the user's reduce-motion accessibility setting, read by the caller.
    explicit UtilityWindowSwitcherPanelView(bool reduceMotion, QWidget* parent = nullptr);
    ~UtilityWindowSwitcherPanelView() override;

    void setReduceMotion(bool reduceMotion);

    void show(const std::vector<input::UtilityWindowSnapshot>& windows, int selected,
              std::function<void(int index)> select) override;
    void select(int index) override;
    void close() override;

    int selectedIndex() const { return selected_; }
    const std::vector<UtilityWindowSwitcherTile*>& tiles() const { return tiles_; }
    QScrollArea* row() const { return row_; }
    // The selected tile's highlight, drawn under the tiles so it can glide between them.
    QWidget* highlight() const { return highlight_; }
    // The running transitions, exposed so a test can drive them to their end.
    QPropertyAnimation* fadeInAnimation() const { return fadeIn_; }
    QPropertyAnimation* fadeOutAnimation() const { return fadeOut_; }
    QPropertyAnimation* scrollAnimation() const { return scroll_; }
    QPropertyAnimation* highlightAnimation() const { return glide_; }
    // The highlight's place around a tile's icon square, in the row's coordinates.
    QRect highlightRect(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applySelection(int index, bool animated);
    void scrollToSelected(bool animated);
    void removeContent();

    bool reduceMotion_;
    QScrollArea* row_;
    QWidget* strip_;
    QWidget* highlight_;
    QPropertyAnimation* fadeIn_;
    QPropertyAnimation* fadeOut_;
    QPropertyAnimation* scroll_;
    QPropertyAnimation* glide_;
    std::vector<UtilityWindowSwitcherTile*> tiles_;
    int selected_ = 0;
    std::function<void(int)> click_;
};

// One window of the switcher: drawn by hand so the highlight, the icon square and the two-line
// caption keep the switcher's proportions at every tile width.
class UtilityWindowSwitcherTile final : public QWidget {
    Q_OBJECT

public:
    UtilityWindowSwitcherTile(const input::UtilityWindowSnapshot& window, QString caption, double itemWidth,
                              QWidget* parent);

    void setSelected(bool selected);
    bool selected() const { return selected_; }
    // The square behind the icon that the highlight fills, in the tile's coordinates.
    QRectF iconBox() const;
    const QString& caption() const { return caption_; }
    // The caption as drawn: at most two lines, the second elided.
    QStringList captionLines() const;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString caption_;
    QImage icon_;
    double itemWidth_;
    bool selected_ = false;
};

}  // namespace quillmar::utilities::views
