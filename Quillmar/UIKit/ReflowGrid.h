#pragma once

#include <QWidget>
#include <vector>

class QGridLayout;

namespace quillmar::uikit {

// Cards side by side while the width holds them at their comfortable width, wrapping to fewer
// columns (down to one) when it does not: a page never needs more width than one card.
class ReflowGrid : public QWidget {
    Q_OBJECT

public:
    // `columnWidth`: the narrowest a card is still comfortable at; `gap`: between cards.
    ReflowGrid(int columnWidth, int gap, QWidget* parent = nullptr);

    // Adds a card after the others; the grid owns it. `alignment` places it in its cell;
    // `stretch` is its share of the width beside the others in its row.
    void addCard(QWidget* card, Qt::Alignment alignment = {}, int stretch = 1);
    int columns() const { return columns_; }
    // As narrow as its widest card: it wraps rather than hold its parent wide.
    QSize minimumSizeHint() const override;

    // How many of `count` cards fit side by side in `width`: at least one, at most all.
    static int columnsFor(int width, int columnWidth, int gap, int count);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place(int columns);
    // The most width a row of `columns` cards asks for.
    int widestRow(int columns) const;

    int columnWidth_;
    int gap_;
    int columns_ = 0;
    QGridLayout* grid_;
    struct Card {
        QWidget* widget;
        Qt::Alignment alignment;
        int stretch;
    };
    std::vector<Card> cards_;
};

}  // namespace quillmar::uikit
