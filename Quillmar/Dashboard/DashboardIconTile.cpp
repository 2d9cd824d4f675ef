/*
 * Paints a symbol centred on a faint rounded square, both derived from one colour and sized from
 * the widget's fixed side. setSymbol stores the pair and requests a repaint, and paintEvent reads
 * it back.
 */
#include "Quillmar/Dashboard/DashboardIconTile.h"

#include <QPainter>

#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/SystemSymbol.h"

namespace quillmar::dashboard {
namespace {

constexpr double kTint = 0.13;
constexpr double kSymbolShare = 0.5;

}  // namespace

DashboardIconTile::DashboardIconTile(int side, QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
}

void DashboardIconTile::setSymbol(const std::string& systemImage, const uikit::DynamicColor& color) {
    // An unchanged symbol and colour cause no repaint, so repeated calls are cheap.
    if (systemImage == systemImage_ && color == color_) return;
    systemImage_ = systemImage;
    color_ = color;
    update();
}

void DashboardIconTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    uikit::CardSurface::paint(
        painter, box, {.fill = color_.opacity(kTint), .border = {}, .cornerRadius = box.width() / 4, .lineWidth = 0},
        *this);
    // A 40 wide tile gets a corner radius of 10 and a 20 wide symbol that starts 10 in from each
    // edge.
    const qreal side = box.width() * kSymbolShare;
    const QRectF symbol(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    uikit::SystemSymbol::paint(painter, symbol, systemImage_, uikit::KitTheme::color(color_, *this));
}

}  // namespace quillmar::dashboard
