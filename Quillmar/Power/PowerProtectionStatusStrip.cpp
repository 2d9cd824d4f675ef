/*
 * Draws a rounded card holding a row of tiles, each a short title above a coloured value. New
 * inputs are stored and then turned into texts and tones by PowerProtectionStripModel, and
 * refresh() copies these into the labels by position. Tile widgets are made when first needed and
 * then kept, so refresh() can run any number of times without rebuilding the row.
 */
#include "Quillmar/Power/PowerProtectionStatusStrip.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "Quillmar/Power/PowerToneColor.h"
#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"

namespace quillmar::power {
namespace {

using uikit::DS;

class Tile : public QWidget {
public:
    Tile() {
        setMinimumHeight(56);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        uikit::CardSurface::paint(painter, QRectF(rect()),
                                  {.fill = DS::card().opacity(0.72),
                                   .border = DS::widgetBorder().opacity(0.95),
                                   .cornerRadius = 8,
                                   .lineWidth = 1.05},
                                  *this);
    }
};

}  // namespace

// Keeps a reference to the kit, which must outlive the strip. The closing refresh() adds to row_,
// so the layout has to exist by then.
PowerProtectionStatusStrip::PowerProtectionStatusStrip(const uikit::KitEnvironment& kit, QWidget* parent)
    : QWidget(parent), kit_(kit), row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(10, 10, 10, 10);
    row_->setSpacing(6);
    refresh();
}

void PowerProtectionStatusStrip::setInputs(PowerProtectionStripModel::Inputs inputs) {
    inputs_ = std::move(inputs);
    refresh();
}

void PowerProtectionStatusStrip::refresh() {
    const auto tiles = PowerProtectionStripModel::tiles(inputs_, kit_.localizer, kit_.language());
    // The list only grows: going from five tiles to six builds one more, and going back to five
    // hides the sixth for later reuse.
    while (tiles_.size() < tiles.size()) {
        auto* tile = new Tile;
        auto* title =
            new uikit::KitLabel({10, uikit::FontToken::Weight::semibold}, DS::textPri(), uikit::TextFit::oneLine(0.7));
        auto* value =
            new uikit::KitLabel({14, uikit::FontToken::Weight::semibold}, DS::textPri(), uikit::TextFit::oneLine(0.65));
        title->setTextAlignment(Qt::AlignHCenter);
        value->setTextAlignment(Qt::AlignHCenter);
        auto* column = new QVBoxLayout(tile);
        column->setContentsMargins(8, 9, 8, 9);
        column->setSpacing(5);
        column->addStretch(1);
        column->addWidget(title);
        column->addWidget(value);
        column->addStretch(1);
        // Adding the tile to the row also makes the strip its owner. The equal stretch shares the
        // width evenly among the visible tiles.
        row_->addWidget(tile, 1);
        tiles_.push_back({tile, title, value});
    }
    for (std::size_t index = 0; index < tiles_.size(); ++index) {
        const bool shown = index < tiles.size();
        tiles_[index].tile->setVisible(shown);
        // A hidden tile has no entry in the model's list, so reading on would run past its end.
        if (!shown) continue;
        tiles_[index].title->setPlainText(tiles[index].title);
        tiles_[index].value->setPlainText(tiles[index].value);
        tiles_[index].value->setColor(PowerToneColor::color(tiles[index].tone));
        tiles_[index].tile->setAccessibleName(QString::fromStdString(tiles[index].title));
        tiles_[index].tile->setAccessibleDescription(QString::fromStdString(tiles[index].value));
    }
}

void PowerProtectionStatusStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    uikit::CardSurface::paint(painter, QRectF(rect()),
                              {.fill = DS::bg(), .border = DS::widgetBorder(), .cornerRadius = 12, .lineWidth = 1.25},
                              *this);
}

}  // namespace quillmar::power
