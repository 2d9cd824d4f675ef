/*
 * Shows a tinted icon tile beside a title and a wrapping subtitle. The header keeps the current
 * fields: the labels are given their texts when these change, while the tile reads icon and tint
 * from the header whenever it paints. The constructor therefore makes the tile and both labels
 * before its call to setFields, which uses all three.
 */
#include "Quillmar/Settings/SettingsCardHeader.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/SystemSymbol.h"

namespace quillmar::settings {

using uikit::DS;

namespace {
constexpr int kTileSide = 34;
}

// Keeps only a reference to the header, whose child it becomes through the row layout, so it has
// no copy of the fields to go stale.
class SettingsCardHeader::IconTile : public QWidget {
public:
    explicit IconTile(const SettingsCardHeader& header) : header_(header) { setFixedSize(kTileSide, kTileSide); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto& fields = header_.fields();
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(tile, uikit::KitTheme::color(fields.tint.opacity(0.14), *this));
        const double side = DS::cardTitle().size;
        // Centres the symbol in the tile: a side of 16 would leave (34 - 16) / 2 = 9 on each edge.
        const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
        uikit::SystemSymbol::paint(painter, box, fields.icon, uikit::KitTheme::color(fields.tint, *this));
    }

private:
    const SettingsCardHeader& header_;
};

SettingsCardHeader::SettingsCardHeader(QWidget* parent) : SettingsCardHeader(Fields{}, parent) {}

SettingsCardHeader::SettingsCardHeader(Fields fields, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    tile_ = new IconTile(*this);
    row->addWidget(tile_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    title_ = new uikit::KitLabel(DS::cardTitle(), DS::textPri(), uikit::TextFit::wrapping());
    subtitle_ = new uikit::KitLabel(DS::body(), DS::textSec(), uikit::TextFit::wrapping());
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    setFields(std::move(fields));
}

void SettingsCardHeader::setFields(const Fields& fields) {
    fields_ = fields;
    title_->setPlainText(fields_.title);
    subtitle_->setPlainText(fields_.subtitle);
    setAccessibleName(QString::fromStdString(fields_.title));
    // The tile is not told what changed, so it needs a repaint to pick up the new icon and tint.
    tile_->update();
}

}  // namespace quillmar::settings
