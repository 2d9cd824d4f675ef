#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "Quillmar/Utilities/Input/UtilityWindowSwitcher.h"

class QScrollArea;

namespace quillmar::utilities::views {

class UtilityWindowSwitcherTile;

// The window switcher's floating panel: one tile per window (its application's icon and a
// caption), the selected one highlighted, centred on the screen under the pointer. It never
// takes the keyboard focus: the keys stay with the switcher.
class UtilityWindowSwitcherPanelView final : public QWidget, public input::UtilityWindowSwitcherPanel {
    Q_OBJECT

public:
    explicit UtilityWindowSwitcherPanelView(QWidget* parent = nullptr);
    ~UtilityWindowSwitcherPanelView() override;

    void show(const std::vector<input::UtilityWindowSnapshot>& windows, int selected,
              std::function<void(int index)> select) override;
    void select(int index) override;
    void close() override;

    int selectedIndex() const { return selected_; }
    const std::vector<UtilityWindowSwitcherTile*>& tiles() const { return tiles_; }
    QScrollArea* row() const { return row_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void scrollToSelected();

    QScrollArea* row_;
    QWidget* strip_;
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
    const QString& caption() const { return caption_; }
    // The caption as drawn: at most two lines, the second elided.
    QStringList captionLines() const;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRectF iconBox() const;

    QString caption_;
    QImage icon_;
    double itemWidth_;
    bool selected_ = false;
};

}  // namespace quillmar::utilities::views
