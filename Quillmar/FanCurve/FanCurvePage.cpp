/*
 * Builds the fan page and keeps it in step with its model. The constructor makes the model, then
 * the widgets that use it, then subscribes; from there a model change runs refresh(), which pushes
 * texts, selection, dimming and enabled state into the widgets. Clicks go the other way: they only
 * call the model and leave the widgets alone. The two sheets follow flags in the model, which
 * presentSheets() compares with the sheets that exist.
 */
#include "Quillmar/FanCurve/FanCurvePage.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "Quillmar/FanCurve/FanChoiceCard.h"
#include "Quillmar/FanCurve/FanCurveOverview.h"
#include "Quillmar/FanCurve/FanFeatureCatalogue.h"
#include "Quillmar/UIKit/ButtonLook.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/FeatureRow.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/PageGround.h"
#include "Quillmar/UIKit/PageScroll.h"

namespace quillmar::fanpage {
namespace {

using Catalogue = FanFeatureCatalogue;
using uikit::ButtonLook;
using uikit::DS;
using uikit::FontToken;

constexpr double kDimmedOpacity = 0.48;

// The look carries the title itself, so refresh() builds a new one each time to follow the
// language.
ButtonLook sheetLinkLook(std::string title, std::string symbol) {
    return ButtonLook{
        .title = std::move(title),
        .systemImage = std::move(symbol),
        .titleFont = FontToken{.size = 12, .weight = FontToken::Weight::semibold},
        .symbolFont = FontToken{.size = 11, .weight = FontToken::Weight::semibold},
        .content = DS::blue(),
        .fill = DS::blue().opacity(0.09),
        .outline = DS::blue().opacity(0.18),
        .cornerRadius = 8,
        .horizontalPadding = 10,
        .verticalPadding = 6,
        .spacing = 6,
    };
}

// Draws the page as if at `opacity` over its background: the background laid over it at the
// rest. It lets the pointer through; the page below refuses input on its own.
class DimmingVeil : public QWidget {
public:
    explicit DimmingVeil(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Without this the veil could be given a background of its own, and the page beneath must
        // show through its translucent fill.
        setAttribute(Qt::WA_NoSystemBackground);
    }
    void setOpacity(double opacity) {
        opacity_ = opacity;
        // At full opacity there is nothing to lay over the page, so the veil is hidden altogether.
        setVisible(opacity < 1.0);
        // The veil is a sibling of the scroll area and dims it only while stacked above it.
        raise();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // At page opacity 0.48 the ground colour is laid on at 0.52, which leaves 48 % of the page
        // showing.
        painter.fillRect(rect(), uikit::KitTheme::color(DS::bg().opacity(1.0 - opacity_), *this));
    }

private:
    double opacity_ = 1.0;
};

}  // namespace

// The model is made before the body runs because the curve card and the mode cards read it while
// they are being built.
FanCurvePage::FanCurvePage(FanPageModel::Environment environment, const uikit::KitEnvironment& kit, QWidget* parent)
    : QWidget(parent),
      kit_(kit),
      model_(std::make_unique<FanPageModel>(environment)),
      scroll_(new QScrollArea(this)),
      dimming_(new DimmingVeil(this)),
      content_(new uikit::PageGround()) {
    setObjectName(QStringLiteral("fan-curve-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    uikit::makeReflowScroll(*scroll_, Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll_);

    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(4, 0, 4, 18);
    column->setSpacing(8);
    overview_ = new FanCurveOverview(*model_, kit_, content_);
    column->addWidget(overview_);
    column->addWidget(selectionGrid({Catalogue::kMacOSDefault, Catalogue::kCurveControl}));
    if (QWidget* tools =
            featureGroup({Catalogue::kPreemptiveCooling, Catalogue::kCalibration, Catalogue::kSmartAppPreset}))
        column->addWidget(tools);
    column->addStretch(1);
    // The content was made without a parent; the scroll area takes ownership of it here.
    scroll_->setWidget(content_);

    // Subscribed only after the widgets exist, since refresh() uses the mode header and the
    // overview without a null check. The call after it fills in the texts, which the section
    // headers and link buttons still lack.
    observing_ = model_->observe([this] { refresh(); });
    refresh();
}

FanCurvePage::~FanCurvePage() {
    // The sheets belong to the window; they go with the page whose model they use.
    delete smartAppSheet_.data();
    // Both are QPointers: if the window has already destroyed a sheet the pointer is null, and the
    // delete does nothing.
    delete calibrationSheet_.data();
}

double FanCurvePage::pageOpacity() const {
    return opacity_;
}

void FanCurvePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The veil is in no layout, so its size has to follow the page by hand.
    dimming_->setGeometry(rect());
}

void FanCurvePage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_->pageDisappeared();
}

void FanCurvePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt also sends show and hide events when the window is minimised and restored, so the model
    // can hear these calls many times in one page's life.
    model_->pageAppeared();
}

// The result follows the order of the model's visible specs, not that of `ids`, and an id without
// a visible spec is left out silently.
std::vector<uikit::FeatureSpec> FanCurvePage::recordsWithIDs(const std::vector<std::int64_t>& ids) const {
    std::vector<uikit::FeatureSpec> records;
    for (const auto& spec : model_->visibleFeatureSpecs())
        if (std::find(ids.begin(), ids.end(), spec.id) != ids.end()) records.push_back(spec);
    return records;
}

// The header gets no text here, as refresh() sets it in the current language. It is made without a
// parent and becomes the section's child when it is added to the column.
FanCurvePage::Section FanCurvePage::headedSection(uikit::KitLabel*& header) {
    auto* section = new QWidget(content_);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    header = new uikit::KitLabel(FontToken{.size = 13, .weight = FontToken::Weight::bold}, DS::textSec(),
                                 uikit::TextFit::wrapping());
    header->setContentsMargins(0, 4, 0, 0);
    column->addWidget(header);
    return {section, column};
}

QWidget* FanCurvePage::selectionGrid(const std::vector<std::int64_t>& ids) {
    const auto [section, column] = headedSection(modeHeader_);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    constexpr int kColumns = 2;
    int index = 0;
    for (const auto& spec : recordsWithIDs(ids)) {
        const std::int64_t id = spec.id;
        // A click only tells the model; the card's selected mark changes in refresh(). The id is
        // captured by value because `spec` ends with the loop.
        auto* card = new FanChoiceCard(
            spec, model_->selectedFanMode() == id, [this, id] { model_->selectOperatingMode(id); }, kit_, section);
        modeCards_.push_back(card);
        // Cards fill row by row: indexes 0 and 1 land in row 0, and index 2 would start row 1.
        grid->addWidget(card, index / kColumns, index % kColumns);
        ++index;
    }
    // Equal stretch keeps the two columns the same width whatever their texts.
    for (int c = 0; c < kColumns; ++c) grid->setColumnStretch(c, 1);
    column->addLayout(grid);
    return section;
}

// The tools section: one row per tool the catalogue lists for it, none of which works yet, so
// each shows its "ready soon" badge over a switch that cannot be turned, and its "more" button
// explains it. Nothing at all (no header) when the catalogue has none of them. The per-app
// presets and calibration sheets, which the rows describe, open from the links under the rows.
QWidget* FanCurvePage::featureGroup(const std::vector<std::int64_t>& ids) {
    const auto records = recordsWithIDs(ids);
    // Leaving here keeps the tools header and both link buttons null, which is why refresh() tests
    // them before use.
    if (records.empty()) return nullptr;
    const auto [section, column] = headedSection(toolsHeader_);
    for (const auto& spec : records) {
        const std::int64_t id = spec.id;
        uikit::FeatureRowInputs inputs;
        inputs.spec = spec;
        // The row gets a reader and a writer that go to the model by id, so both captures must
        // stay valid as long as the row; it is a child of this page.
        inputs.isOn = {[this, id] { return model_->toggle(id); }, [this, id](bool on) { model_->setToggle(id, on); }};
        inputs.isDisabled = true;
        inputs.disabledBadgeKey = "common.ready_soon";
        inputs.isBusy = false;
        inputs.accessoryColor = DS::blue();
        inputs.showsToggle = true;
        auto* row = new uikit::FeatureRow(std::move(inputs), kit_, section);
        toolRows_.push_back(row);
        column->addWidget(row);
    }
    auto* links = new QHBoxLayout();
    links->setSpacing(8);
    // Both buttons start with an empty look; refresh() gives them title, symbol and accessible
    // name.
    smartAppButton_ = new uikit::LookButton({}, section);
    calibrationButton_ = new uikit::LookButton({}, section);
    for (auto* button : {smartAppButton_, calibrationButton_}) links->addWidget(button);
    links->addStretch(1);
    column->addLayout(links);
    // The click only sets the flag in the model. The sheet itself is opened by presentSheets() in
    // the refresh that follows.
    connect(smartAppButton_, &QAbstractButton::clicked, this, [this] { model_->setShowSmartAppSheet(true); });
    connect(calibrationButton_, &QAbstractButton::clicked, this, [this] { model_->setShowCalibrationSheet(true); });
    return section;
}

// Safe to run repeatedly: it sets each part from the model's present state and adds nothing to the
// layout.
void FanCurvePage::refresh() {
    modeHeader_->setPlainText(model_->tr("fan.section.operating_mode"));
    if (toolsHeader_) toolsHeader_->setPlainText(model_->tr("fan.section.tessvale_library"));
    overview_->refresh();
    for (auto* row : toolRows_) row->refresh();
    for (auto* card : modeCards_)
        card->setSelected(model_->selectedFanMode() == card->model().spec().id, model_->selectedModeNotApplied());
    if (smartAppButton_) {
        const std::string smartApp = model_->tr("fan.tools.open_smart_app");
        smartAppButton_->setLook(sheetLinkLook(smartApp, "gearshape"));
        smartAppButton_->setAccessibleName(QString::fromStdString(smartApp));
        const std::string calibration = model_->tr("fan.tools.open_calibration");
        calibrationButton_->setLook(sheetLinkLook(calibration, "wind"));
        calibrationButton_->setAccessibleName(QString::fromStdString(calibration));
    }
    // Dimming and input are two separate questions to the model, so the page can refuse input
    // while it is still drawn at full strength.
    opacity_ = model_->fanControlsPresented() ? 1.0 : kDimmedOpacity;
    static_cast<DimmingVeil*>(dimming_)->setOpacity(opacity_);
    // Disabling the content disables the controls inside it. The scroll area is not touched, so
    // the page can still be scrolled, and neither are the sheets, which are children of the
    // window.
    content_->setEnabled(model_->fanControlsExecutable());
    presentSheets();
}

// Brings the sheets in line with the model's flags. It runs on each refresh, so a sheet is opened
// only when its flag is set and no sheet exists, and closed only when the flag is clear and one
// does.
void FanCurvePage::presentSheets() {
    QWidget* presenter = window();
    if (model_->showSmartAppSheet() && !smartAppSheet_) {
        smartAppSheet_ = new SmartAppPresetSheet(*model_, kit_, presenter);
        // However the sheet is finished, its flag is cleared, or the model would go on asking for
        // it. With the page as context the connection ends when the page is destroyed.
        connect(smartAppSheet_, &QDialog::finished, this, [this] { model_->setShowSmartAppSheet(false); });
        // open() returns at once instead of waiting for the sheet, so the refresh that led here
        // can finish.
        smartAppSheet_->open();
    } else if (!model_->showSmartAppSheet() && smartAppSheet_) {
        smartAppSheet_->close();
    }
    if (model_->showCalibrationSheet() && !calibrationSheet_) {
        calibrationSheet_ = new CalibrationSheet(kit_, presenter);
        connect(calibrationSheet_, &QDialog::finished, this, [this] { model_->setShowCalibrationSheet(false); });
        calibrationSheet_->open();
    } else if (!model_->showCalibrationSheet() && calibrationSheet_) {
        calibrationSheet_->close();
    }
}

}  // namespace quillmar::fanpage
