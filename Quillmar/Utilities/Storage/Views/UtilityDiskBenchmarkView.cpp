/*
 * Shows the disk benchmark: a strip of disk cards, the chosen disk's capacity and health, the two
 * measured speeds, an explanation with a reference sheet, and the run controls. The widgets are
 * built once without texts, and a single render pass then fills them from the benchmark model, the
 * temperature monitor and the language. Changes to those values lead back to render, while a
 * change in the list of volumes first rebuilds the cards, because render pairs cards and volumes
 * by position. Presses call the model and leave the drawing to its notifications. The view owns
 * the benchmark model, refreshes it when shown and cancels its run when hidden.
 */
#include "Quillmar/Utilities/Storage/Views/UtilityDiskBenchmarkView.h"

#include <QAbstractButton>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <array>
#include <limits>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/Utilities/Common/UtilityTextFormat.h"
#include "Quillmar/Utilities/Views/UtilitySymbolView.h"

namespace quillmar::utilities::views {
namespace {

using storage::UtilityDiskBenchmark;
using uikit::ButtonLook;
using uikit::DS;
using uikit::DynamicColor;
using uikit::FontToken;
using uikit::KitLabel;
using uikit::LookButton;
using uikit::TextFit;

// The texts are kept as keys and looked up in each render, which is how a change of language
// reaches widgets that already exist.
constexpr std::string_view kSectionKey = "utility.ui.31322e6fe7";
constexpr std::string_view kFirstKey = "utility.ui.2605a2e0bc";
constexpr std::string_view kLastKey = "utility.ui.c29c3cd368";
constexpr std::string_view kRefreshKey = "utility.ui.8259f9d353";
constexpr std::string_view kNoVolumeKey = "utility.ui.71d66a5842";
constexpr std::string_view kStripHintKey = "utility.ui.4ef47a235f";
constexpr std::string_view kTotalKey = "utility.ui.4b487a7483";
constexpr std::string_view kAvailableKey = "utility.ui.aa63ad12aa";
constexpr std::string_view kHoursCellKey = "utility.ui.5b759a33be";
constexpr std::string_view kStatusTitleKey = "utility.ui.48089af0e8";
constexpr std::string_view kHoursTemplateKey = "utility.ui.9534a329e4";
constexpr std::string_view kReadKey = "utility.ui.107b4aeadf";
constexpr std::string_view kWriteKey = "utility.ui.4c23068099";
constexpr std::string_view kExplanationKey = "utility.ui.e065d95cf8";
constexpr std::string_view kReferenceKey = "utility.ui.8c1e6a005e";
constexpr std::string_view kMethodKey = "utility.ui.303626ffb2";
constexpr std::string_view kReadyKey = "utility.ui.dcb813d8a7";
constexpr std::string_view kCancelKey = "utility.ui.92cdef3c5b";
constexpr std::string_view kStartKey = "utility.ui.1119bb7a39";
constexpr std::string_view kCardNameKey = "utility.ui.0e13e8ec0e";
constexpr std::string_view kCloseKey = "utility.ui.1e8c10206f";
constexpr std::string_view kReadingKey = "utility.ui.99d13dc4c8";
constexpr std::string_view kActualLinkKey = "utility.ui.actual_link_rate";
constexpr std::string_view kLinkLineKey = "utility.ui.3575d7c6d8";
constexpr std::string_view kNoLinkLineKey = "utility.ui.d6d6dde125";
constexpr std::array<std::string_view, 5> kParagraphKeys{"utility.ui.929b945762", "utility.ui.1589d56c09",
                                                         "utility.ui.6f740b938f", "utility.ui.f18321b091",
                                                         "utility.ui.ef595130f1"};

constexpr int kCardWidth = 160;
// The least height of the strip. rebuildCards raises it when the cards and the scroll bar need
// more.
constexpr int kStripHeight = 96;
// Stands in for a figure that is not known, so that a missing value is never mistaken for zero.
constexpr std::string_view kNone = "—";

// The accent: selection and the controls that act.
const DynamicColor& accent() {
    return DS::blue();
}

// The label is made without a parent. It gets its owner when it is added to a layout that belongs
// to a widget, so a label that is never added to one would leak.
KitLabel* label(FontToken font, const DynamicColor& color, TextFit fit = TextFit::wrapping()) {
    return new KitLabel(font, color, fit);
}

// The font tokens are shared by the widgets below, so a change to one here reaches each place that
// uses it.
const FontToken kTitle{.size = 13, .weight = FontToken::Weight::semibold};
const FontToken kCaption2{.size = 10};
const FontToken kCallout{.size = 12};
const FontToken kStatus{.size = 12, .weight = FontToken::Weight::medium};
const FontToken kDetailValue{.size = 13, .weight = FontToken::Weight::medium};
const FontToken kSpeedValue{.size = 36, .weight = FontToken::Weight::semibold};
const FontToken kDegrees{.size = 20, .weight = FontToken::Weight::semibold};

// The look carries its title, so a translated button gets a whole new look in each render and not
// just a new text.
ButtonLook smallLook(std::string title, std::string symbol) {
    return ButtonLook{.title = std::move(title),
                      .systemImage = std::move(symbol),
                      .titleFont = FontToken{.size = 12},
                      .symbolFont = FontToken{.size = 11, .weight = FontToken::Weight::semibold},
                      .content = DS::textPri(),
                      .fill = DS::interactiveSurface(),
                      .outline = DS::interactiveBorder(),
                      .cornerRadius = 6,
                      .horizontalPadding = 8,
                      .verticalPadding = 4,
                      .spacing = 5,
                      .disabledOpacity = 0.4};
}

// Without a title the button says nothing to assistive technology by itself, so render gives the
// buttons with this look a tooltip and an accessible name.
ButtonLook iconLook(std::string symbol) {
    return ButtonLook{.systemImage = std::move(symbol),
                      .symbolFont = FontToken{.size = 13, .weight = FontToken::Weight::semibold},
                      .content = DS::textSec(),
                      .horizontalPadding = 4,
                      .verticalPadding = 4,
                      .disabledOpacity = 0.4};
}

// Leaves fill and outline unset, so that the button reads as a link within the text around it.
ButtonLook linkLook(std::string title, FontToken font = DS::caption()) {
    return ButtonLook{.title = std::move(title), .titleFont = font, .content = accent(), .disabledOpacity = 0.4};
}

// One button both starts and cancels. While a run is under way it drops the accent for a plain
// outlined surface, so that cancelling does not look like the main action.
ButtonLook runLook(std::string title, bool running) {
    return ButtonLook{.title = std::move(title),
                      .titleFont = FontToken{.size = 13, .weight = FontToken::Weight::semibold},
                      .content = running ? DS::textPri() : DynamicColor::white(),
                      .fill = running ? DS::interactiveSurface() : accent(),
                      .outline = running ? std::optional<DynamicColor>(DS::interactiveBorder()) : std::nullopt,
                      .cornerRadius = 8,
                      .horizontalPadding = 16,
                      .verticalPadding = 6,
                      .disabledOpacity = 0.4};
}

// A rounded tile in one of the kit's colours, with an optional outline.
class Tile : public QWidget {
public:
    // The outline width counts only when there is an outline; without one the fill reaches the
    // widget's edge.
    Tile(double radius, DynamicColor fill, std::optional<DynamicColor> outline, double outlineWidth = 1,
         QWidget* parent = nullptr)
        : QWidget(parent),
          radius_(radius),
          fill_(std::move(fill)),
          outline_(std::move(outline)),
          width_(outlineWidth) {}

    void setColors(DynamicColor fill, std::optional<DynamicColor> outline, double outlineWidth) {
        fill_ = std::move(fill);
        outline_ = std::move(outline);
        width_ = outlineWidth;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A stroke is centred on its path, so the box shrinks by half the outline's width to keep
        // the stroke inside the widget. A width of 1 gives an inset of 0.5 on each side; without
        // an outline there is none.
        const double inset = outline_ ? width_ / 2 : 0;
        const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        QPainterPath path;
        path.addRoundedRect(box, radius_, radius_);
        // The colours are resolved against this widget at paint time, so a tile holds no fixed
        // colour that could become stale.
        painter.fillPath(path, uikit::KitTheme::color(fill_, *this));
        if (outline_) painter.strokePath(path, QPen(uikit::KitTheme::color(*outline_, *this), width_));
    }

private:
    double radius_;
    DynamicColor fill_;
    std::optional<DynamicColor> outline_;
    double width_;
};

// A determinate bar from 0 to 1 in the accent.
class ProgressTrack final : public QWidget {
public:
    static constexpr int height = 6;

    explicit ProgressTrack(QWidget* parent = nullptr) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(height);
    }
    void setFraction(double fraction) {
        // Values outside the range are pulled to its ends, so 1.2 draws a full bar and -0.1 an
        // empty one, and paintEvent can rely on 0 to 1.
        fraction_ = std::clamp(fraction, 0.0, 1.0);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath track;
        track.addRoundedRect(QRectF(rect()), height / 2.0, height / 2.0);
        painter.fillPath(track, uikit::KitTheme::color(DS::interactiveSurface(), *this));
        // At zero only the empty track is drawn.
        if (fraction_ <= 0) return;
        QPainterPath filled;
        // The filled part grows from the left edge: at a fraction of 0.25, a track 400 wide is
        // filled to 100.
        filled.addRoundedRect(QRectF(0, 0, width() * fraction_, height), height / 2.0, height / 2.0);
        painter.fillPath(filled, uikit::KitTheme::color(accent(), *this));
    }

private:
    double fraction_ = 0;
};

// One disk of the strip: its name, whether it is the chosen one, and its temperature. The
// whole rounded card takes the press.
class VolumeCard final : public QAbstractButton {
public:
    // Builds the card's fixed parts; name, mark and temperature stay blank until set is called.
    explicit VolumeCard(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setFixedWidth(kCardWidth);
        // Checkable, so assistive technology hears which disk is chosen; the model decides.
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(8);
        auto* top = new QHBoxLayout;
        top->setSpacing(6);
        top->addWidget(new UtilitySymbolView("externaldrive.fill", DS::cyan(), 16));
        name_ = label(kTitle, DS::textPri(), TextFit::oneLine(0.85));
        // Without this the label could take the mouse press itself, and the button beneath it
        // would not see it. The temperature label below needs the same.
        name_->setAttribute(Qt::WA_TransparentForMouseEvents);
        top->addWidget(name_, 1);
        top->addSpacing(4);
        mark_ = new UtilitySymbolView("circle", DS::textTer(), 16);
        top->addWidget(mark_);
        layout->addLayout(top);
        degrees_ = label(kDegrees, DS::cyan(), TextFit::oneLine());
        degrees_->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The reading and the placeholder use different fonts. A fixed height keeps the card from
        // changing size when a temperature arrives or goes away.
        degrees_->setFixedHeight(25);
        degrees_->setTextAlignment(Qt::AlignLeft | Qt::AlignBottom);
        layout->addWidget(degrees_);
    }

    // Puts the whole state of the card in place at once, and render calls it in each pass. An
    // absent temperature gives the dash in a smaller, quieter font; a reading of 41.0 shows as
    // 41°C.
    void set(const std::string& name, bool selected, std::optional<double> celsius, const std::string& accessible) {
        selected_ = selected;
        name_->setPlainText(name);
        mark_->set(selected ? "checkmark.circle.fill" : "circle", selected ? accent() : DS::textTer());
        if (celsius) {
            degrees_->setToken(kDegrees);
            degrees_->setColor(DS::cyan());
            degrees_->setPlainText(fixedNumber(*celsius, 0) + "°C");
        } else {
            degrees_->setToken(DS::caption());
            degrees_->setColor(DS::textSec());
            degrees_->setPlainText(std::string(kNone) + "°C");
        }
        setAccessibleName(QString::fromStdString(accessible));
        // setChecked would otherwise emit toggled, as though the user had changed the choice. The
        // blocker holds signals back until set returns.
        const QSignalBlocker quiet(this);
        setChecked(selected);
        update();
    }
    bool isSelected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled()) painter.setOpacity(0.55);
        // The chosen card gets the thicker outline. As in Tile, the box is inset by half of it,
        // here 0.75 or 0.5, so that the line is not cut off at the edge.
        const double width = selected_ ? 1.5 : 1;
        const QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
        QPainterPath path;
        path.addRoundedRect(box, 12, 12);
        // Painted from selected_ and not from isChecked: a press flips the checked state before
        // the model has answered, and the card should not show a choice that has not been made.
        painter.fillPath(path, uikit::KitTheme::color(selected_ ? accent().opacity(0.08) : DS::bg(), *this));
        painter.strokePath(path, QPen(uikit::KitTheme::color(selected_ ? accent() : DS::widgetBorder(), *this), width));
        // The focus ring is drawn last, over the outline, so that keyboard users can tell the
        // focused card from the chosen one.
        if (hasFocus()) {
            QPainterPath ring;
            ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
            painter.strokePath(ring, QPen(uikit::KitTheme::color(accent(), *this), 2));
        }
    }

private:
    KitLabel* name_ = nullptr;
    UtilitySymbolView* mark_ = nullptr;
    KitLabel* degrees_ = nullptr;
    // What the model last said through set. It can differ from the button's checked state for the
    // length of a click.
    bool selected_ = false;
};

// The formatter takes a signed count, so anything above the signed 64-bit maximum is capped before
// the cast. Without the cap, a count of 2^63 bytes would turn negative.
std::string capacityText(std::uint64_t bytes) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return byteCount(static_cast<std::int64_t>(std::min(bytes, largest)), false);
}

}  // namespace

// An entry has either a text key, which is translated, or a fixed label, which is shown as
// written; renderReference chooses between them. The list is made once and keeps its order, which
// ties each entry to the button at the same index.
const std::vector<UtilityDiskBenchmarkView::ReferenceLink>& UtilityDiskBenchmarkView::referenceLinks() {
    static const std::vector<ReferenceLink> links{
        {"utility.ui.baeced21e9", {}, "https://www.usb.org/document-library/usb-32-revision-11-june-2022"},
        {"utility.ui.ab301239bc", {}, "https://www.samsung.com/semiconductor/minisite/ssd/product/portable/t7/"},
        {"utility.ui.32df8fcbbf",
         {},
         "https://www.westerndigital.com/products/portable-drives/sandisk-extreme-usb-3-2-ssd"},
        {{}, "OWC Express 1M2", "https://www.owc.com/solutions/express-1m2"},
    };
    return links;
}

// Takes over the benchmark model. The widgets are built before the subscriptions are made, because
// the callbacks draw into them.
UtilityDiskBenchmarkView::UtilityDiskBenchmarkView(storage::UtilityDiskTemperatureModel& diskMonitor,
                                                   std::unique_ptr<storage::UtilityDiskBenchmarkModel> benchmark,
                                                   const uikit::KitEnvironment& environment, OpenAddress openAddress,
                                                   QWidget* parent)
    : QWidget(parent),
      diskMonitor_(diskMonitor),
      benchmark_(std::move(benchmark)),
      environment_(environment),
      openAddress_(std::move(openAddress)) {
    // Remembering the starting choice first keeps the selection callback from treating it as a new
    // one, which would call select again for a disk that is already chosen.
    shownSelection_ = benchmark_->selectedID().value();
    build();
    const auto redraw = [this](const auto&) { render(); };
    const auto& model = *benchmark_;
    // The cards have to be rebuilt before drawing. Otherwise render would write the new volumes'
    // names onto the cards of the old list.
    subscriptions_.push_back(model.volumes().subscribe([this](const auto&) {
        rebuildCards();
        render();
    }));
    // A new choice, also one the model made when the chosen disk left, starts with no result
    // and no message and reads that disk's health.
    subscriptions_.push_back(model.selectedID().subscribe([this](const std::string& id) {
        // A choice made by pressing a card has already set shownSelection_ and called select, so
        // it skips this branch and is only drawn.
        if (id != shownSelection_) {
            // Stored before the call, so that a notification raised from inside select with the
            // same id does not call it again.
            shownSelection_ = id;
            benchmark_->select(id);
        }
        render();
    }));
    subscriptions_.push_back(model.progress().subscribe(redraw));
    subscriptions_.push_back(model.message().subscribe(redraw));
    subscriptions_.push_back(model.running().subscribe(redraw));
    subscriptions_.push_back(model.result().subscribe(redraw));
    subscriptions_.push_back(model.health().subscribe(redraw));
    subscriptions_.push_back(model.details().subscribe(redraw));
    subscriptions_.push_back(diskMonitor_.current().subscribe(redraw));
    subscriptions_.push_back(environment_.selectedLanguage.subscribe(redraw));
    // The first drawing is done here and does not depend on whether subscribing reports the
    // current value.
    rebuildCards();
    render();
}

UtilityDiskBenchmarkView::~UtilityDiskBenchmarkView() {
    // The subscriptions go first, so that nothing the model publishes while it is being destroyed
    // can call render on a view that is already partly gone.
    subscriptions_.clear();
    // The model stops its run when it goes; the disks' flag is cleared when the run ends.
}

// Creates the widgets and their connections, once, from top to bottom of the page. Texts,
// visibility and enabled states are left to render, so what is added here stays blank until render
// knows about it.
void UtilityDiskBenchmarkView::build() {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(12);

    // 1. The disks.
    auto* volumes = new QVBoxLayout;
    volumes->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    title_ = label(kTitle, DS::textPri(), TextFit::oneLine(0.85));
    header->addWidget(title_, 1);
    first_ = new LookButton(iconLook("chevron.left"));
    last_ = new LookButton(iconLook("chevron.right"));
    refresh_ = new LookButton;
    header->addWidget(first_);
    header->addWidget(last_);
    header->addWidget(refresh_);
    volumes->addLayout(header);
    // The message sits in a box of its own, which brings the vertical margins. render hides the
    // box and not just the label, so the margins disappear as well.
    auto* emptyBox = new QWidget;
    auto* emptyLayout = new QVBoxLayout(emptyBox);
    emptyLayout->setContentsMargins(0, 12, 0, 12);
    empty_ = label(DS::body(), DS::textSec());
    emptyLayout->addWidget(empty_);
    volumes->addWidget(emptyBox);
    strip_ = new QScrollArea;
    strip_->setFrameShape(QFrame::NoFrame);
    strip_->setFixedHeight(kStripHeight);
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row is stretched to the strip's width when the cards need less, and the trailing stretch
    // added above then keeps them to the left.
    strip_->setWidgetResizable(true);
    auto* row = new QWidget;
    cardRow_ = new QHBoxLayout(row);
    cardRow_->setContentsMargins(2, 2, 2, 4);
    cardRow_->setSpacing(8);
    cardRow_->addStretch(1);
    strip_->setWidget(row);
    // The strip shows the surface it sits on.
    strip_->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget switches background filling on for its widget, so this has to come
    // after that call.
    row->setAutoFillBackground(false);
    volumes->addWidget(strip_);
    stripHint_ = label(kCaption2, DS::textSec());
    volumes->addWidget(stripHint_);
    caption_ = label(DS::caption(), DS::textSec());
    volumes->addWidget(caption_);
    page->addLayout(volumes);
    // One animation is shared by both scroll buttons, so two presses can never pull the strip in
    // different directions.
    scrolling_ = new QVariantAnimation(this);
    scrolling_->setDuration(250);
    scrolling_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(scrolling_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { strip_->horizontalScrollBar()->setValue(value.toInt()); });
    // The ends of the range are read at the press and not now, because they move as cards are
    // added and removed.
    connect(first_, &QAbstractButton::clicked, this, [this] { scrollTo(strip_->horizontalScrollBar()->minimum()); });
    connect(last_, &QAbstractButton::clicked, this, [this] { scrollTo(strip_->horizontalScrollBar()->maximum()); });
    // The cards are drawn from two sources, the volumes of the benchmark model and the
    // temperatures of the monitor, so the button refreshes both.
    connect(refresh_, &QAbstractButton::clicked, this, [this] {
        benchmark_->refresh();
        diskMonitor_.refresh();
    });

    // 2. Capacity and health.
    grid_ = new Tile(12, DS::bg(), std::nullopt);
    auto* cells = new QGridLayout(grid_);
    cells->setContentsMargins(14, 14, 14, 14);
    cells->setVerticalSpacing(10);
    cells->setHorizontalSpacing(10);
    // The four columns match the four cells that render fills by index. A further cell needs a
    // change in both places.
    for (int column = 0; column < 4; ++column) {
        auto* cell = new QVBoxLayout;
        cell->setSpacing(5);
        gridTitles_.push_back(label(DS::caption(), DS::textSec()));
        gridValues_.push_back(label(kDetailValue, DS::textPri()));
        cell->addWidget(gridTitles_.back());
        cell->addWidget(gridValues_.back());
        cell->addStretch(1);
        cells->addLayout(cell, 0, column);
        cells->setColumnStretch(column, 1);
        cells->setColumnMinimumWidth(column, 10);
    }
    page->addWidget(grid_);

    // 3. The speeds.
    auto* speeds = new QHBoxLayout;
    speeds->setSpacing(12);
    // The order matters: render writes the read speed to index 0, the down arrow, and the write
    // speed to index 1, the up arrow.
    for (const char* symbol : {"arrow.down", "arrow.up"}) {
        auto* card = new Tile(14, DS::bg(), DS::widgetBorder());
        auto* content = new QVBoxLayout(card);
        content->setContentsMargins(18, 18, 18, 18);
        content->setSpacing(10);
        auto* title = new QHBoxLayout;
        title->setSpacing(5);
        title->addWidget(new UtilitySymbolView(symbol, DS::textSec(), 13));
        speedTitles_.push_back(label(DS::body(), DS::textSec(), TextFit::oneLine(0.85)));
        title->addWidget(speedTitles_.back(), 1);
        content->addLayout(title);
        auto* figure = new QHBoxLayout;
        figure->setSpacing(6);
        speedValues_.push_back(label(kSpeedValue, DS::textPri(), TextFit::oneLine(0.6)));
        figure->addWidget(speedValues_.back(), 0, Qt::AlignBottom);
        auto* unit = label(kCallout, DS::textSec(), TextFit::oneLine());
        // The unit is the same in each language, so it is set once here and render leaves it
        // alone.
        unit->setPlainText(std::string("MB/s"));
        figure->addWidget(unit, 0, Qt::AlignBottom);
        figure->addStretch(1);
        content->addLayout(figure);
        speeds->addWidget(card, 1);
    }
    page->addLayout(speeds);

    // 4. What the figures mean.
    auto* explanation = new Tile(12, DS::bg(), std::nullopt);
    auto* lines = new QVBoxLayout(explanation);
    lines->setContentsMargins(14, 14, 14, 14);
    lines->setSpacing(10);
    auto* explanationHeader = new QHBoxLayout;
    explanationHeader->setSpacing(5);
    explanationHeader->addWidget(new UtilitySymbolView("info.circle", DS::textPri(), 13));
    explanationTitle_ =
        label(FontToken{.size = 12, .weight = FontToken::Weight::semibold}, DS::textPri(), TextFit::oneLine(0.85));
    explanationHeader->addWidget(explanationTitle_, 1);
    referenceButton_ = new LookButton;
    explanationHeader->addWidget(referenceButton_);
    lines->addLayout(explanationHeader);
    linkLine_ = label(DS::caption(), DS::textSec());
    summary_ = label(DS::caption(), DS::textSec());
    explanation_ = label(DS::caption(), DS::textSec());
    lines->addWidget(linkLine_);
    lines->addWidget(summary_);
    lines->addWidget(explanation_);
    page->addWidget(explanation);
    connect(referenceButton_, &QAbstractButton::clicked, this, [this] { showReference(); });

    // 5. The run.
    auto* controls = new QVBoxLayout;
    controls->setContentsMargins(0, 2, 0, 0);
    controls->setSpacing(10);
    auto* runRow = new QHBoxLayout;
    runRow->setSpacing(12);
    status_ = label(kStatus, DS::textSec());
    runRow->addWidget(status_, 1);
    runRow->addSpacing(8);
    run_ = new LookButton;
    runRow->addWidget(run_);
    controls->addLayout(runRow);
    progress_ = new ProgressTrack;
    controls->addWidget(progress_);
    page->addLayout(controls);
    page->addStretch(1);
    // Whether to start or cancel is decided by the model's state at the moment of the press, not
    // by the title last drawn.
    connect(run_, &QAbstractButton::clicked, this, [this] {
        if (benchmark_->running().value())
            benchmark_->cancel();
        else
            benchmark_->start();
    });
}

// Replaces the cards with one for each volume, in the model's order. They come out blank, so
// callers follow this with render.
void UtilityDiskBenchmarkView::rebuildCards() {
    for (auto* card : cards_) {
        cardRow_->removeWidget(card);
        delete card;
    }
    cards_.clear();
    int at = 0;
    for (const auto& volume : benchmark_->volumes().value()) {
        auto* card = new VolumeCard;
        // The id is copied into the handler, since the volume it comes from belongs to a list that
        // a later refresh may replace.
        connect(card, &QAbstractButton::clicked, this, [this, id = volume.id] {
            if (benchmark_->selectedID().value() != id) {
                // Set before select, so that the selectedID subscription finds nothing new and
                // does not select the disk a second time.
                shownSelection_ = id;
                benchmark_->select(id);
            } else {
                render();  // pressing the chosen disk again keeps it chosen
            }
        });
        // Cards go in ahead of the stretch that build put at the end: with three volumes they take
        // positions 0 to 2 and the stretch moves to 3.
        cardRow_->insertWidget(at++, card);
        cards_.push_back(card);
    }
    // The scroll bar is no overlay here: the strip keeps room for it below the cards, so they
    // are never squeezed when it appears.
    const int room = strip_->widget()->sizeHint().height() + strip_->horizontalScrollBar()->sizeHint().height() + 2;
    // Takes the larger of the two heights. A row of 90 with a scroll bar of 14 needs 106 and gets
    // it, while a row of 70 needs only 86 and the strip stays at 96.
    strip_->setFixedHeight(std::max(kStripHeight, room));
}

// Writes the whole state into the widgets, whatever has changed, so it can be called at any time
// after build and as often as needed. It reads the model and asks it for no work.
void UtilityDiskBenchmarkView::render() {
    const auto& model = *benchmark_;
    const bool running = model.running().value();
    const auto& volumes = model.volumes().value();
    const auto selected = model.selected();
    const auto& health = model.health().value();
    const auto& details = model.details().value();
    const auto tr = [this](std::string_view key) { return environment_.tr(key); };

    // The disks.
    title_->setPlainText(tr(kSectionKey));
    // The jump buttons appear only once the list has scrollButtonsFrom volumes; with fewer the
    // header keeps the space for its title.
    const bool scrolls = volumes.size() >= static_cast<std::size_t>(scrollButtonsFrom);
    first_->setVisible(scrolls);
    last_->setVisible(scrolls);
    first_->setToolTip(QString::fromStdString(tr(kFirstKey)));
    first_->setAccessibleName(first_->toolTip());
    last_->setToolTip(QString::fromStdString(tr(kLastKey)));
    last_->setAccessibleName(last_->toolTip());
    refresh_->setLook(smallLook(tr(kRefreshKey), "arrow.clockwise"));
    refresh_->setAccessibleName(QString::fromStdString(tr(kRefreshKey)));
    // During a run the list cannot be refreshed here and the cards below are disabled too, so this
    // view does not change the disk in the middle of a measurement.
    refresh_->setEnabled(!running);
    empty_->setPlainText(tr(kNoVolumeKey));
    empty_->parentWidget()->setVisible(volumes.empty());
    strip_->setVisible(!volumes.empty());
    stripHint_->setPlainText(tr(kStripHintKey));
    stripHint_->setVisible(!volumes.empty());
    const auto& temperatures = diskMonitor_.current().value();
    // Stops at the shorter of the two lists. A redraw for another reason can come after the
    // volumes have changed but before the cards are rebuilt, and must not index past either.
    for (std::size_t i = 0; i < cards_.size() && i < volumes.size(); ++i) {
        const auto& volume = volumes[i];
        // Temperatures are looked up by volume id. A disk without an entry is passed on as absent
        // and shows the dash.
        const auto found = temperatures.find(volume.id);
        static_cast<VolumeCard*>(cards_[i])->set(
            volume.name, volume.id == model.selectedID().value(),
            found == temperatures.end() ? std::nullopt : std::optional<double>(found->second),
            fillTemplate(tr(kCardNameKey), {volume.name}));
        cards_[i]->setEnabled(!running);
    }
    std::string actualLink(kNone);
    if (health && health->linkMbps) {
        // Link rates count in thousands: 10000 Mbps becomes 10 Gbps. If the translated template
        // cannot be filled, a plain number with its unit is shown in its place.
        const double gigabits = *health->linkMbps / 1000;
        actualLink = formatNumbers(tr(kActualLinkKey), {gigabits}).value_or(fixedNumber(gigabits, 1) + " Gbps");
    }
    // The connection is read with the health; the measurement's own word for "unknown" is a
    // text of the pack.
    const std::string connection = details ? tr(details->connection) : std::string(kNone);
    caption_->setPlainText(connection + " · " + actualLink);
    // Without a chosen disk the line would consist of dashes alone, so it is hidden.
    caption_->setVisible(selected.has_value());

    // Capacity and health.
    const bool hasCapacity = selected && details && details->volumeID == selected->id && details->capacity;
    // Details that name another volume do not count. The grid stays hidden until the figures
    // belong to the chosen disk, so one disk's capacity never appears under another's name.
    grid_->setVisible(hasCapacity);
    if (hasCapacity) {
        // Health can be present without an hours figure, so both are tested before the template is
        // filled.
        const std::string hours = health && health->hours
                                      ? fillTemplate(tr(kHoursTemplateKey), {std::to_string(*health->hours)})
                                      : std::string(kNone);
        // The order of the cells is the order of the columns made in build.
        const std::array<std::pair<std::string_view, std::string>, 4> cells{{
            {kTotalKey, capacityText(details->capacity->totalBytes)},
            {kAvailableKey, capacityText(details->capacity->availableBytes)},
            {kHoursCellKey, hours},
            {kStatusTitleKey, health ? tr(health->status) : std::string(kNone)},
        }};
        for (std::size_t i = 0; i < cells.size(); ++i) {
            gridTitles_[i]->setPlainText(tr(cells[i].first));
            gridValues_[i]->setPlainText(cells[i].second);
        }
    }

    // The speeds.
    const auto& result = model.result().value();
    speedTitles_[0]->setPlainText(tr(kReadKey));
    speedTitles_[1]->setPlainText(tr(kWriteKey));
    // Before a measurement has finished, and after a new choice has cleared the last one, both
    // speeds show the dash.
    speedValues_[0]->setPlainText(result ? fixedNumber(result->readMBs, 1) : std::string(kNone));
    speedValues_[1]->setPlainText(result ? fixedNumber(result->writeMBs, 1) : std::string(kNone));

    // What they mean.
    explanationTitle_->setPlainText(tr(kExplanationKey));
    referenceButton_->setLook(linkLook(tr(kReferenceKey)));
    referenceButton_->setAccessibleName(QString::fromStdString(tr(kReferenceKey)));
    if (health && health->linkMbps) {
        // Eight bits make a byte, hence the factor 0.125: a link of 10000 Mbps can carry at most
        // 1250 MB/s. This gives the reader a ceiling to hold the measured speeds against.
        const double megabytes = *health->linkMbps * 0.125;
        linkLine_->setPlainText(
            formatNumbers(tr(kLinkLineKey), {megabytes}).value_or(fixedNumber(megabytes, 0) + " MB/s"));
    } else {
        linkLine_->setPlainText(tr(kNoLinkLineKey));
    }
    summary_->setVisible(result.has_value());
    // The summary is written only when there is a result. Its label was hidden just above
    // otherwise, so an old text in it is not seen.
    if (result) summary_->setPlainText(model.performanceSummary(*result));
    explanation_->setPlainText(tr(kMethodKey));

    // The run.
    const auto& message = model.message().value();
    // A message from the model takes precedence; an empty one means there is nothing to report,
    // and the ready text fills the line.
    status_->setPlainText(message.empty() ? tr(kReadyKey) : message);
    const std::string runTitle = tr(running ? kCancelKey : kStartKey);
    run_->setLook(runLook(runTitle, running));
    run_->setAccessibleName(QString::fromStdString(runTitle));
    // Starting needs a chosen disk, but a run under way has to stay cancellable even if its disk
    // has dropped out of the list.
    run_->setEnabled(running || selected.has_value());
    static_cast<ProgressTrack*>(progress_)->setFraction(model.progress().value());
    // The bar stays after a run for as long as the model keeps its progress above zero, so a
    // finished or stopped run can still be seen.
    progress_->setVisible(running || model.progress().value() > 0);
    // Keeps an open reference sheet in step with the language. It returns at once if the sheet was
    // never built.
    renderReference();
    // New texts can wrap to more or fewer lines, so the layout around the view is told to ask for
    // its size again.
    updateGeometry();
}

// Starts from where the strip stands now. A press during a running animation therefore turns it
// around from that point without a jump.
void UtilityDiskBenchmarkView::scrollTo(int value) {
    scrolling_->stop();
    scrolling_->setStartValue(strip_->horizontalScrollBar()->value());
    scrolling_->setEndValue(value);
    scrolling_->start();
}

// The sheet is built on first use and kept for later ones. It is filled before it opens, so that
// it appears with its texts and its final height; open returns at once and starts no nested event
// loop.
void UtilityDiskBenchmarkView::showReference() {
    if (!sheet_) buildReference();
    renderReference();
    sheet_->open();
}

// Makes the sheet's empty widgets, in numbers that renderReference relies on: a label for each
// paragraph key plus one more, and a button for each reference link.
void UtilityDiskBenchmarkView::buildReference() {
    sheet_ = new QDialog(this);
    sheet_->setModal(true);
    sheet_->setFixedWidth(560);
    auto* surface = new QVBoxLayout(sheet_);
    surface->setContentsMargins(0, 0, 0, 0);
    sheetBody_ = new Tile(0, DS::card(), std::nullopt);
    surface->addWidget(sheetBody_);
    auto* layout = new QVBoxLayout(sheetBody_);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    auto* header = new QHBoxLayout;
    sheetTitle_ = label(FontToken{.size = 15, .weight = FontToken::Weight::semibold}, DS::textPri());
    header->addWidget(sheetTitle_, 1);
    sheetClose_ = new LookButton;
    connect(sheetClose_, &QAbstractButton::clicked, sheet_, &QDialog::accept);
    header->addWidget(sheetClose_);
    layout->addLayout(header);
    sheetParagraphs_.clear();
    for (std::size_t i = 0; i < kParagraphKeys.size(); ++i) {
        sheetParagraphs_.push_back(label(kCallout, DS::textPri()));
        layout->addWidget(sheetParagraphs_.back());
    }
    // This extra label comes after the keyed paragraphs and has its own quieter colour.
    // renderReference reaches it as the last element, so nothing may be appended after it.
    sheetParagraphs_.push_back(label(kCallout, DS::textSec()));
    layout->addWidget(sheetParagraphs_.back());
    auto* links = new QGridLayout;
    links->setHorizontalSpacing(14);
    links->setVerticalSpacing(8);
    sheetLinks_.clear();
    int at = 0;
    for (const auto& link : referenceLinks()) {
        auto* button = new LookButton;
        button->setToolTip(QString::fromStdString(link.address));
        // The address is copied into the handler. Opening it is left to the callback given to the
        // constructor, and without a callback the press does nothing.
        connect(button, &QAbstractButton::clicked, this, [this, address = link.address] {
            if (openAddress_) openAddress_(address);
        });
        // Fills two columns row by row: the fourth link, at index 3, lands in row 1, column 1.
        links->addWidget(button, at / 2, at % 2, Qt::AlignLeft);
        sheetLinks_.push_back(button);
        ++at;
    }
    // The third column holds nothing and takes the spare width, which keeps the two link columns
    // together on the left.
    links->setColumnStretch(2, 1);
    layout->addLayout(links);
}

// Fills the sheet's texts and fits its height to them. Both render and showReference call it, so
// it has to cope with a sheet that does not exist yet.
void UtilityDiskBenchmarkView::renderReference() {
    if (!sheet_) return;
    const auto tr = [this](std::string_view key) { return environment_.tr(key); };
    sheet_->setWindowTitle(QString::fromStdString(tr(kReferenceKey)));
    sheetTitle_->setPlainText(tr(kReferenceKey));
    sheetClose_->setLook(smallLook(tr(kCloseKey), {}));
    sheetClose_->setAccessibleName(QString::fromStdString(tr(kCloseKey)));
    for (std::size_t i = 0; i < kParagraphKeys.size(); ++i) sheetParagraphs_[i]->setPlainText(tr(kParagraphKeys[i]));
    sheetParagraphs_.back()->setPlainText(tr(kReadingKey));
    const auto& links = referenceLinks();
    for (std::size_t i = 0; i < links.size(); ++i) {
        // A link without a text key shows its fixed label, the same in each language.
        const std::string text = links[i].key.empty() ? links[i].label : tr(links[i].key);
        sheetLinks_[i]->setLook(linkLook(text, kCallout));
        sheetLinks_[i]->setAccessibleName(QString::fromStdString(text));
    }
    // A dialog takes its layout's plain size hint; wrapped paragraphs need the height for the
    // sheet's width.
    sheetBody_->layout()->activate();
    // The outer layout is told that the body's size has changed and drops what it had cached; the
    // height measured next would otherwise still fit the earlier texts.
    sheetBody_->updateGeometry();
    sheet_->layout()->invalidate();
    // The width is fixed at 560, so the height is the only thing that follows the length of the
    // texts.
    sheet_->setFixedHeight(sheet_->layout()->totalHeightForWidth(sheet_->width()));
}

// The disks may have changed while the view was out of sight, so the model is refreshed each time
// it is shown.
void UtilityDiskBenchmarkView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    benchmark_->refresh();
}

void UtilityDiskBenchmarkView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Leaving the view stops a run; the model reports it cancelled.
    benchmark_->cancel();
}

}  // namespace quillmar::utilities::views
