/*
 * Builds the study dialog once and afterwards only updates it in place. The constructor lays out
 * header, chart, metric cells and savings line, then subscribes to the model and the language, and
 * a change in either runs refresh, which rereads the whole snapshot. Showing the dialog opens the
 * model and done closes it, so loading follows the dialog's visibility. Layout is separate from
 * data: reflow only moves cells between grid positions, and refresh only changes their contents.
 */
#include "Quillmar/Power/OnlyPowerEnergyModal.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Quillmar/Power/PowerToneColor.h"
#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DividerLine.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/PageScroll.h"
#include "Quillmar/UIKit/SystemSymbol.h"

namespace quillmar::power {
namespace {

using uikit::DS;
using uikit::KitLabel;
using uikit::KitTheme;

constexpr int kCellMinimumWidth = 180;
constexpr int kGridSpacing = 10;

// A surface with an optional symbol in its top-left corner.
class Surface : public QWidget {
public:
    Surface(uikit::CardSurfaceStyle style, std::string symbol, uikit::DynamicColor symbolColor, int symbolSide)
        : style_(style), symbol_(std::move(symbol)), symbolColor_(symbolColor), symbolSide_(symbolSide) {}

    // The update is needed because the colour is read only while painting.
    void setSymbolColor(uikit::DynamicColor color) {
        symbolColor_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        uikit::CardSurface::paint(painter, QRectF(rect()), style_, *this);
        if (symbol_.empty()) return;
        uikit::SystemSymbol::paint(painter, QRectF(12, 12, symbolSide_, symbolSide_), symbol_,
                                   KitTheme::color(symbolColor_, *this));
    }

private:
    uikit::CardSurfaceStyle style_;
    std::string symbol_;
    uikit::DynamicColor symbolColor_;
    int symbolSide_;
};

}  // namespace

// The collaborators are moved into c_ first, so everything after that, the model included, has to
// read c_ and not the emptied parameter.
OnlyPowerEnergyModal::OnlyPowerEnergyModal(Collaborators collaborators, const uikit::KitEnvironment& kit,
                                           QWidget* parent)
    : QDialog(parent), c_(std::move(collaborators)), kit_(kit), model_(c_.model) {
    setMinimumSize(640, 560);
    resize(760, 650);
    title_ = new KitLabel(DS::cardTitle(), DS::textPri(), uikit::TextFit::wrapping());
    subtitle_ = new KitLabel(DS::body(), DS::textSec(), uikit::TextFit::wrapping());
    close_ = new uikit::LookButton({.systemImage = "xmark.circle.fill", .symbolFont = {18}, .content = DS::textTer()});
    close_->setFocusPolicy(Qt::StrongFocus);
    // Goes through reject, which QDialog passes on to done, so the button shares the clean-up of
    // the other ways to close.
    connect(close_, &QAbstractButton::clicked, this, [this] { reject(); });
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 18, 16, 14);
    header->addLayout(texts, 1);
    header->addWidget(close_, 0, Qt::AlignTop);

    chart_ = new OnlyPowerEnergyChart(kit_, c_.model.clock, c_.startOfDay);

    grid_ = new QGridLayout;
    grid_->setSpacing(kGridSpacing);
    // An empty snapshot is enough here, since just the number of cells, their symbols and their
    // first tones are used; refresh fills in the texts. Symbols are not set again later, so
    // metricCells has to return the same cells in the same order for every snapshot.
    for (const auto& cell : OnlyPowerEnergyModalModel::metricCells({})) {
        auto* surface =
            new Surface({.fill = DS::interactiveSurface(), .border = DS::widgetBorder(), .cornerRadius = 10},
                        std::string(cell.symbol), PowerToneColor::color(cell.tone), 16);
        surface->setMinimumSize(kCellMinimumWidth, 92);
        auto* value =
            new KitLabel({17, uikit::FontToken::Weight::semibold}, DS::textPri(), uikit::TextFit::oneLine(0.7));
        auto* label = new KitLabel(DS::caption(), DS::textSec(), uikit::TextFit::lines(2));
        auto* column = new QVBoxLayout(surface);
        // The top margin of 36 clears the symbol, which is painted from 12 to 28 and is unknown to
        // the layout.
        column->setContentsMargins(12, 36, 12, 10);
        column->setSpacing(3);
        column->addWidget(value);
        column->addWidget(label);
        column->addStretch(1);
        cells_.push_back({surface, value, label});
    }

    auto* savings =
        new Surface({.fill = DS::green().opacity(0.07), .border = DS::green().opacity(0.22), .cornerRadius = 10},
                    "leaf.fill", DS::green(), 18);
    savingsTitle_ = new KitLabel(DS::body(), DS::textPri(), uikit::TextFit::wrapping());
    savingsStatus_ = new KitLabel(DS::caption(), DS::textSec(), uikit::TextFit::wrapping());
    auto* savingsTexts = new QVBoxLayout(savings);
    // The symbol covers 12 to 30 from the left, so a margin of 42 leaves a gap of 12 before the
    // text.
    savingsTexts->setContentsMargins(42, 10, 12, 10);
    savingsTexts->setSpacing(2);
    savingsTexts->addWidget(savingsTitle_);
    savingsTexts->addWidget(savingsStatus_);

    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(20, 16, 20, 20);
    bodyColumn->setSpacing(14);
    bodyColumn->addWidget(chart_);
    bodyColumn->addLayout(grid_);
    bodyColumn->addWidget(savings);
    bodyColumn->addStretch(1);
    auto* scroll = new QScrollArea;
    uikit::setSeeThroughContent(*scroll, body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    column->addWidget(new uikit::DividerLine);
    column->addWidget(scroll, 1);

    // Subscribed only now because refresh touches the labels, the chart and the cells, which must
    // all exist by then.
    modelSubscription_ = model_.subscribe([this] { refresh(); });
    languageSubscription_ = kit_.selectedLanguage.subscribe([this](const std::string&) { refresh(); });
    // The cells are in no layout until this first call puts them into the grid.
    reflow();
    refresh();
}

// Members go in reverse order of declaration, so both subscriptions are destroyed before model_.
// The child widgets follow later, in the QWidget base.
OnlyPowerEnergyModal::~OnlyPowerEnergyModal() = default;

void OnlyPowerEnergyModal::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Qt also sends a show event when a minimised window is restored. Opening again then would
    // throw away the snapshot on display.
    if (!model_.isOpen()) model_.open();
}

// Accepting, rejecting and closing a visible dialog all end here. The model is closed first so
// that no load is applied to a hidden sheet, and onClose comes last, when the dialog has already
// been hidden and has its result.
void OnlyPowerEnergyModal::done(int result) {
    model_.close();
    QDialog::done(result);
    if (c_.onClose) c_.onClose();
}

void OnlyPowerEnergyModal::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    reflow();
}

void OnlyPowerEnergyModal::reflow() {
    // As many columns of at least the cell's width as the sheet has room for.
    const int available = std::max(width() - 40, kCellMinimumWidth);
    // The 40 taken off above is the body's left and right margins. n columns need n × 180 + (n −
    // 1) × 10, so adding one spacing to the room lets a plain division by 190 find n: a width of
    // 760 leaves 720, and 730 / 190 gives 3 columns, while 810 gives 4.
    const int columns = std::max(1, (available + kGridSpacing) / (kCellMinimumWidth + kGridSpacing));
    // Most resizes keep the count and stop here. columns_ starts at 0 and the count is at least 1,
    // so the first call always places the cells.
    if (columns == columns_) return;
    columns_ = columns;
    // All cells leave the grid before any is added, since one widget must not hold two positions
    // in it. Removal from the layout does not delete or hide them.
    for (const auto& cell : cells_) grid_->removeWidget(cell.cell);
    for (std::size_t index = 0; index < cells_.size(); ++index)
        grid_->addWidget(cells_[index].cell, static_cast<int>(index) / columns, static_cast<int>(index) % columns);
}

// Sets every translated text again as well as the figures, because a language change arrives here
// just like new data. It can run before the first load, when the snapshot is still empty.
void OnlyPowerEnergyModal::refresh() {
    const auto& snapshot = model_.snapshot();
    setWindowTitle(QString::fromStdString(kit_.tr("power.energy.modal.title")));
    title_->setPlainText(kit_.tr("power.energy.modal.title"));
    subtitle_->setPlainText(kit_.tr("power.energy.modal.subtitle"));
    close_->setAccessibleName(QString::fromStdString(kit_.tr("common.close")));
    chart_->setSnapshot(snapshot);
    const auto cells = OnlyPowerEnergyModalModel::metricCells(snapshot);
    // Pairs figures with cells by position; the double bound keeps both lists within range.
    for (std::size_t index = 0; index < cells.size() && index < cells_.size(); ++index) {
        cells_[index].value->setPlainText(cells[index].value);
        cells_[index].label->setPlainText(kit_.tr(cells[index].labelKey));
        // The cast holds because the constructor puts nothing but Surface objects into cells_.
        static_cast<Surface*>(cells_[index].cell)->setSymbolColor(PowerToneColor::color(cells[index].tone));
        cells_[index].cell->setAccessibleName(QString::fromStdString(kit_.tr(cells[index].labelKey)));
        cells_[index].cell->setAccessibleDescription(QString::fromStdString(cells[index].value));
    }
    savingsTitle_->setPlainText(kit_.tr("power.energy.saved.title"));
    savingsStatus_->setPlainText(kit_.tr(OnlyPowerEnergyModalModel::savingsStatusKey(snapshot)));
}

void OnlyPowerEnergyModal::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), KitTheme::color(DS::card(), *this));
}

}  // namespace quillmar::power
