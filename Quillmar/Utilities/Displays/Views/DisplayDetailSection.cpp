/*
 * Builds the display parts of a workbench detail sheet: rows with brightness or volume sliders,
 * the confirmation of a pending layout, and the live peek. builders() pairs section kinds with the
 * methods that fill them. Slider edits go into displayDrafts_, and buttons send commands to
 * displays_. Changes come back through subscriptions that call context_.rebuild, so what has to
 * survive new widgets lives in the drafts or in members. Live frames are the exception: while a
 * picture is showing, showLivePeekFrame swaps it in place.
 */
#include "Quillmar/Utilities/Displays/Views/DisplayDetailSection.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "Quillmar/UIKit/ContractNote.h"
#include "Quillmar/UIKit/ContractStatusLine.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DividerLine.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitSlider.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/QtText.h"
#include "Quillmar/Utilities/Displays/DisplaysWorkbenchArea.h"
#include "Quillmar/Utilities/Views/UtilitySymbolView.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchActionButton.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchWidgets.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::utilities::views {
namespace {

namespace p = presentation;
using p::CalibrationField;
using uikit::DS;
using uikit::FontToken;
using uikit::KitLabel;
using uikit::TextFit;
using workbench::UtilityDisplayRow;
using F = UtilityBackendFeatureID;

// A slider with its value written beside it as a whole percentage.
struct PercentSlider {
    // Both widgets belong to the parent given to percentSlider; the struct only carries the
    // pointers to the caller's layout.
    uikit::KitSlider* slider;
    KitLabel* percent;
};

// The value is a fraction from 0 to 1, the slider's range. The label follows later edits only if
// the caller updates it, as valueRow does.
PercentSlider percentSlider(double value, QWidget* parent) {
    auto* slider = new uikit::KitSlider(0, 1, false, parent);
    slider->setDoubleValue(value);
    auto* percent = new KitLabel(DS::body(), DS::textSec(), TextFit::oneLine(), parent);
    // A fixed width keeps the slider beside it from changing length as the number gains or loses
    // digits.
    percent->setFixedWidth(42);
    percent->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    percent->setPlainText(p::percentText(value));
    return {slider, percent};
}

// As tall as its rows up to what the sheet has room for; it scrolls beyond that.
class FittingScrollArea final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override {
        // Rows 80 high give a hint of 120, 200 stay 200, and 500 become 330 with the rest
        // scrolled. With no widget set the height counts as 0 and the hint is 120.
        const int rows = widget() ? widget()->sizeHint().height() : 0;
        return {QScrollArea::sizeHint().width(), std::clamp(rows, 120, 330)};
    }
};

// The frame of a capture, as the model keeps it (BGRA, top row first).
QImage frameImage(const platform::CaptureFrame& frame) {
    const auto width = static_cast<int>(frame.width);
    const auto height = static_cast<int>(frame.height);
    // Four bytes a pixel without padding: 1920 by 1080 needs 8,294,400 bytes. The cast comes first
    // so that the product is computed in size_t and cannot overflow int. A frame without size or
    // with too few bytes gives a null image, which rescale ignores.
    if (width <= 0 || height <= 0 || frame.bgra.size() < static_cast<std::size_t>(width) * height * 4) return {};
    // Format_ARGB32 is a 32-bit word whose bytes on a little-endian machine lie in the order B, G,
    // R, A. This constructor only wraps the buffer, so copy() is needed for the image to outlive
    // the frame.
    return QImage(frame.bgra.data(), width, height, width * 4, QImage::Format_ARGB32).copy();
}

// The latest frame, scaled to fit with its proportions kept, on a faint rounded backing.
class LivePeekFrame final : public QLabel {
public:
    explicit LivePeekFrame(QWidget* parent) : QLabel(parent) {
        setObjectName("livePeekImage");
        setAlignment(Qt::AlignCenter);
        setMinimumHeight(120);
        setMaximumHeight(360);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    // Keeps the image at full size; rescale derives the pixmap from it.
    void setFrame(QImage image) {
        image_ = std::move(image);
        rescale();
    }
    const QImage& image() const { return image_; }
    // QLabel's own hint follows the pixmap, whose size in turn follows the label. A fixed hint
    // keeps the two from driving each other.
    QSize sizeHint() const override { return {640, 300}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // The pixmap was made for the old size and has to be made again, even when no new frame
        // comes.
        rescale();
    }
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // 0.08 * 255 is 20.4, cut to an alpha of 20 out of 255.
        painter.setBrush(QColor(0, 0, 0, static_cast<int>(0.08 * 255)));
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
        // QLabel opens a painter of its own on this widget, and only one may be active at a time.
        // The order also puts the backing under the picture.
        painter.end();
        QLabel::paintEvent(event);
    }

private:
    void rescale() {
        // With a null image the previous pixmap stays on show.
        if (image_.isNull() || width() <= 0 || height() <= 0) return;
        // Scaling starts from image_ and not from the last pixmap, so repeated resizing does not
        // blur it further. A 1920 by 1080 frame in a label of 640 by 300 is bound by the height
        // and becomes 533 by 300.
        setPixmap(QPixmap::fromImage(image_.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    QImage image_;
};

}  // namespace

std::span<const DetailBuilder<DisplayDetailSection>> DisplayDetailSection::builders() {
    // Static, because the returned span only points at the table and has to stay valid after the
    // call.
    static constexpr DetailBuilder<DisplayDetailSection> table[] = {
        {p::DetailSection::displayRows, &DisplayDetailSection::buildDisplayRows},
        {p::DetailSection::displayLayout, &DisplayDetailSection::buildDisplayLayout},
        {p::DetailSection::livePeek, &DisplayDetailSection::buildLivePeek},
    };
    return table;
}

DisplayDetailSection::DisplayDetailSection(const WorkbenchDetailContext& context)
    : DetailSectionOfKinds(context), displays_(context.model.displays()) {
    const auto id = context_.feature.id;
    // Brings the drafts in line with the current rows. Calibration drafts are needed by the
    // brightness feature alone.
    const auto synchronize = [this] {
        displayDrafts_.synchronizeDisplayDrafts(displays_.displayRows().value());
        if (context_.feature.id == F::displayBrightness)
            displayDrafts_.synchronizeCalibrationDrafts(displays_.displayRows().value(),
                                                        displays_.displayCalibrations());
    };
    // The builders read the drafts, so these have to be in place before the first build.
    synchronize();
    subscriptions_.push_back(displays_.displayRows().subscribe([this, synchronize](const auto&) {
        // The drafts come first: the rebuilt sliders take their positions from them.
        synchronize();
        context_.rebuild();
    }));
    const auto redraw = [this](const auto&) { context_.rebuild(); };
    // The layout and live peek values are watched only by the feature that draws them, so the
    // other sheets are not rebuilt for nothing.
    if (id == F::displayLayout) {
        subscriptions_.push_back(displays_.pendingLayout().subscribe(redraw));
        subscriptions_.push_back(displays_.displayLayoutRollbackRequired().subscribe(redraw));
        subscriptions_.push_back(displays_.displayLayoutBusy().subscribe(redraw));
    }
    if (id == F::displayLivePeek) {
        subscriptions_.push_back(displays_.livePeekRunning().subscribe(redraw));
        subscriptions_.push_back(displays_.livePeekStarting().subscribe(redraw));
        // Frames come many times a second: only the picture is replaced, and the placeholder
        // comes and goes with the first and the last of them.
        subscriptions_.push_back(displays_.livePeekImage().subscribe([this](const auto& frame) {
            // Equal means that widget and frame are both there, and the picture is replaced, or
            // both missing, and showLivePeekFrame returns at once. They differ when the first
            // frame finds only the placeholder or when the frame is cleared under a picture; then
            // the section is rebuilt.
            if (frame.has_value() == (livePeekFrame_ != nullptr))
                showLivePeekFrame();
            else
                context_.rebuild();
        }));
    }
}

DisplayDetailSection::~DisplayDetailSection() = default;

std::string DisplayDetailSection::text(std::string_view key) const {
    return context_.kit.tr(key);
}

void DisplayDetailSection::sheetHidden() {
    // Without this the capture would go on after the sheet is out of sight.
    if (context_.feature.id == F::displayLivePeek) displays_.stopLivePeek();
}

// Serves two kinds of sheet: sliders for brightness with calibration when the feature is
// displayBrightness, volume sliders for any other feature. A display that does not report the
// value in question gets its name and read-back button but no slider.
void DisplayDetailSection::buildDisplayRows(QVBoxLayout& column, QWidget& parent) {
    const bool brightness = context_.feature.id == F::displayBrightness;
    auto* scroll = plainScrollArea<FittingScrollArea>(&parent);
    scroll->setObjectName("displayRows");
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 4, 0);
    rows->setSpacing(0);
    const auto needsPermission = text("utility.ui.cebfaac435");
    bool first = true;
    for (const auto& row : displays_.displayRows().value()) {
        // The divider goes before each row but the first, so none trails the last.
        if (!first) rows->addWidget(new uikit::DividerLine(list));
        first = false;
        auto* item = new QWidget(list);
        item->setObjectName(uikit::qt("displayRow-" + std::to_string(row.id)));
        auto* stack = new QVBoxLayout(item);
        stack->setContentsMargins(0, 6, 0, 6);
        stack->setSpacing(8);

        auto* header = new QHBoxLayout;
        auto* name = new KitLabel(FontToken{.size = 13, .weight = FontToken::Weight::semibold}, DS::textPri(),
                                  TextFit::oneLine(0.8), item);
        name->setPlainText(row.name);
        header->addWidget(name, 1, Qt::AlignVCenter);
        auto* readBack = plainTextButton(text("utility.ui.52f7a14641"), item);
        readBack->setObjectName("displayReadBack");
        // The row is captured by value: the loop's reference points into the model's list, which
        // may be replaced before the click. The other handlers here copy it for the same reason.
        QObject::connect(readBack, &QAbstractButton::clicked, &context_.sheet,
                         [this, row] { displays_.readDisplayControls(row); });
        header->addWidget(readBack);
        stack->addLayout(header);

        if (const auto status = displays_.displayReadbackStatus(context_.feature.id, row)) {
            // The status counts as a warning when it contains the permission text. The check for
            // an empty text matters because an empty string is found in any string and would turn
            // every status orange.
            const bool warns = !needsPermission.empty() && status->find(needsPermission) != std::string::npos;
            auto* line = new uikit::ContractStatusLine(*status, warns ? DS::orange() : DS::green(), context_.kit, item);
            line->setObjectName("displayReadbackStatus");
            stack->addWidget(line);
        }

        // Adds a line of slider, percentage and apply button to the current item. It captures by
        // reference and is called only within this pass of the loop; the handlers it connects hold
        // copies, since they run long after.
        const auto valueRow = [&](double value, const char* objectName, auto setDraft, auto apply) {
            auto* line = new QHBoxLayout;
            const auto parts = percentSlider(value, item);
            auto* slider = parts.slider;
            auto* percent = parts.percent;
            slider->setObjectName(objectName);
            slider->setAccessibleName(uikit::qt(row.name));
            QObject::connect(slider, &uikit::KitSlider::valueEdited, &context_.sheet,
                             [percent, setDraft](double edited) {
                                 // Dragging changes the draft and the label only; the command to
                                 // the display waits for the apply button.
                                 setDraft(edited);
                                 percent->setPlainText(p::percentText(edited));
                             });
            line->addWidget(slider, 1);
            line->addWidget(percent);
            auto* applyButton = new UtilityWorkbenchActionButton(text("utility.ui.6a1c963d5b"), "", item);
            applyButton->setObjectName(std::string(objectName) == "brightnessSlider" ? "brightnessApply"
                                                                                     : "volumeApply");
            QObject::connect(applyButton, &QAbstractButton::clicked, &context_.sheet, apply);
            line->addWidget(applyButton);
            stack->addLayout(line);
        };

        if (brightness && row.brightness) {
            const std::uint32_t id = row.id;
            // The value last reported by the display, handed to the drafts as the fallback both
            // here and when applying.
            const double fallback = *row.brightness;
            valueRow(
                displayDrafts_.brightness(id, fallback), "brightnessSlider",
                [this, id](double value) { displayDrafts_.setBrightness(id, value); },
                [this, row, fallback] {
                    // The draft is read at the click, not when the button is built, so the latest
                    // slider position is the one sent.
                    displays_.setDisplayBrightness(displayDrafts_.brightness(row.id, fallback), row);
                });
            // Calibration is offered only for a display with a key; without one a note takes the
            // place of the sliders.
            if (row.calibrationKey) {
                auto* caption = new KitLabel(DS::caption(), DS::textSec(), TextFit::wrapping(), item);
                caption->setPlainText(text("utility.ui.b9d25ee2b5"));
                stack->addWidget(caption);
                auto* calibration = new QHBoxLayout;
                calibration->setSpacing(10);
                // Equal stretch gives the fields the same width.
                for (const auto field : p::kCalibrationFields)
                    calibration->addWidget(calibrationSlider(row, field, item), 1);
                auto* save = new UtilityWorkbenchActionButton(text("utility.ui.eb3f1605fb"), "", item);
                save->setObjectName("calibrationSave");
                QObject::connect(save, &QAbstractButton::clicked, &context_.sheet, [this, row] {
                    // Saves the whole draft, with all its fields together, whichever slider was
                    // moved last.
                    displays_.saveDisplayCalibration(displayDrafts_.calibration(row.id), row);
                });
                calibration->addWidget(save);
                stack->addLayout(calibration);
            } else {
                auto* note = new uikit::ContractNote(text("utility.ui.ce416068c0"), context_.kit, item);
                note->setObjectName("calibrationUnavailable");
                stack->addWidget(note);
            }
        } else if (!brightness && row.volume) {
            const std::uint32_t id = row.id;
            const double fallback = *row.volume;
            valueRow(
                displayDrafts_.volume(id, fallback), "volumeSlider",
                [this, id](double value) { displayDrafts_.setVolume(id, value); },
                [this, row, fallback] { displays_.setDisplayVolume(displayDrafts_.volume(row.id, fallback), row); });
        }
        rows->addWidget(item);
    }
    // Takes up spare height so that a short list stays at the top instead of spreading out.
    rows->addStretch(1);
    scroll->setWidget(list);
    // setWidget switches the widget's background filling on, so it has to be switched off
    // afterwards; earlier it would have no effect.
    list->setAutoFillBackground(false);
    column.addWidget(scroll, 1);
}

// Makes one calibration field: a caption with the percentage above its slider. Both are always set
// from the draft, never straight from the drag, so they agree with what would be saved.
QWidget* DisplayDetailSection::calibrationSlider(const UtilityDisplayRow& row, CalibrationField field,
                                                 QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    const std::string label = text(p::calibrationFieldKey(field));
    auto* caption = new KitLabel(DS::caption(), DS::textSec(), TextFit::oneLine(0.8), box);
    stack->addWidget(caption);
    auto* slider = new uikit::KitSlider(0, 1, false, box);
    slider->setObjectName(uikit::qt("calibration-" + std::string(field == CalibrationField::minimum    ? "minimum"
                                                                 : field == CalibrationField::midpoint ? "midpoint"
                                                                                                       : "maximum")));
    // Names the display as well as the field, since each calibrated display repeats the same
    // sliders.
    slider->setAccessibleName(uikit::qt(p::filled(text("utility.ui.b9c33d0ac3"), {row.name, label})));
    stack->addWidget(slider);
    const std::uint32_t id = row.id;
    // Held by value in the edit handler below, so it captures the id and widget pointers by copy;
    // a reference to the locals would dangle once this method returns.
    const auto show = [this, id, field, slider, caption, label] {
        const double value = p::calibrationFieldValue(displayDrafts_.calibration(id), field);
        slider->setDoubleValue(value);
        slider->setAccessibleDescription(uikit::qt(p::percentText(value)));
        caption->setPlainText(label + " " + p::percentText(value));
    };
    show();
    // The field stops at its neighbours while it is dragged; the knob shows where it stopped.
    QObject::connect(slider, &uikit::KitSlider::valueEdited, &context_.sheet, [this, id, field, show](double value) {
        // The draft may store a different value from the one dragged to, so show() has to come
        // after it and read the draft back.
        displayDrafts_.setCalibration(id, field, value);
        show();
    });
    // Released: the monitor shows the field's level, raw, so the user can judge it.
    QObject::connect(slider, &uikit::KitSlider::editingChanged, &context_.sheet, [this, id, field, row](bool editing) {
        // The signal also comes with true when a drag begins. Acting only on false sends one
        // preview per drag instead of one per step.
        if (editing) return;
        displays_.previewDisplayCalibration(p::calibrationFieldValue(displayDrafts_.calibration(id), field), row);
    });
    return box;
}

void DisplayDetailSection::buildDisplayLayout(QVBoxLayout& column, QWidget& parent) {
    // With no layout waiting for an answer the section stays empty.
    if (!displays_.pendingLayout().value()) return;
    // When a rollback is required the layout can no longer be kept: the confirm button is left
    // out, and both the status and the undo button change their wording.
    const bool rollbackRequired = displays_.displayLayoutRollbackRequired().value();
    auto* status =
        new uikit::ContractStatusLine(text(rollbackRequired ? "utility.ui.78d9da6ef5" : "utility.ui.3b567c49f4"),
                                      DS::orange(), context_.kit, &parent);
    status->setObjectName("displayLayoutStatus");
    column.addWidget(status);
    // A widget rather than a bare layout, so that the buttons can be disabled together below.
    auto* buttons = new QWidget(&parent);
    buttons->setObjectName("displayLayoutButtons");
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    if (!rollbackRequired) {
        auto* confirm = new UtilityWorkbenchActionButton(text("utility.ui.d4d15a44cd"), "", buttons);
        confirm->setObjectName("displayLayoutConfirm");
        QObject::connect(confirm, &QAbstractButton::clicked, &context_.sheet,
                         [this] { displays_.confirmDisplayLayout(); });
        row->addWidget(confirm);
    }
    auto* undo = new UtilityWorkbenchActionButton(
        text(rollbackRequired ? "utility.ui.9e84b8a5d5" : "utility.ui.b9bfec48e2"), "", buttons);
    undo->setObjectName("displayLayoutRollback");
    QObject::connect(undo, &QAbstractButton::clicked, &context_.sheet, [this] { displays_.rollbackDisplayLayout(); });
    row->addWidget(undo);
    row->addStretch(1);
    // While a layout command is running neither button takes a click. The change of the busy value
    // rebuilds the section, which enables them again.
    buttons->setEnabled(!displays_.displayLayoutBusy().value());
    column.addWidget(buttons);
}

void DisplayDetailSection::buildLivePeek(QVBoxLayout& column, QWidget& parent) {
    const bool running = displays_.livePeekRunning().value();
    const bool starting = displays_.livePeekStarting().value();
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    for (const auto& row : displays_.displayRows().value()) {
        auto* start =
            new UtilityWorkbenchActionButton(p::filled(text("utility.ui.4025436bbb"), {row.name}), "", &parent);
        start->setObjectName(uikit::qt("livePeekStart-" + std::to_string(row.id)));
        // One peek at a time: a running or starting one blocks the start buttons of all displays
        // until it is stopped.
        start->setEnabled(!running && !starting);
        QObject::connect(start, &QAbstractButton::clicked, &context_.sheet,
                         [this, row] { displays_.startLivePeek(row); });
        buttons->addWidget(start);
    }
    auto* stop = plainTextButton(text("utility.ui.92cdef3c5b"), &parent);
    stop->setObjectName("livePeekStop");
    // Also enabled while starting, so a peek can be called off before its first frame.
    stop->setEnabled(running || starting);
    QObject::connect(stop, &QAbstractButton::clicked, &context_.sheet, [this] { displays_.stopLivePeek(); });
    buttons->addWidget(stop);
    buttons->addStretch(1);
    // There is no privacy pane to open here: the button says instead what decides whether the
    // desktop lets the app read the screen.
    auto* about = plainTextButton(text("utility.ui.3ebe9236a3"), &parent, DS::blue());
    about->setObjectName("livePeekCaptureHelp");
    about->setCheckable(true);
    // The button is made anew on each rebuild, so its checked state comes from the member and not
    // from the old button.
    about->setChecked(explainsScreenCapture_);
    QObject::connect(about, &QAbstractButton::clicked, &context_.sheet, [this] {
        // The member has to change before the rebuild, which reads it to decide whether the note
        // is shown.
        explainsScreenCapture_ = !explainsScreenCapture_;
        context_.rebuild();
    });
    buttons->addWidget(about);
    column.addLayout(buttons);
    if (explainsScreenCapture_) {
        auto* note = new uikit::ContractNote(text(p::screenCaptureExplanationKey), context_.kit, &parent);
        note->setObjectName("livePeekCaptureExplanation");
        column.addWidget(note);
    }

    if (displays_.livePeekImage().value()) {
        auto* frame = new LivePeekFrame(&parent);
        // Set before showLivePeekFrame, which finds the widget through this pointer and does
        // nothing while it is null.
        livePeekFrame_ = frame;
        column.addWidget(frame, 1);
        showLivePeekFrame();
        return;
    }
    // Tells the image subscription that no picture is on show, so the next frame causes a rebuild
    // instead of being dropped.
    livePeekFrame_ = nullptr;
    auto* placeholder = new QWidget(&parent);
    placeholder->setObjectName("livePeekPlaceholder");
    placeholder->setMinimumHeight(220);
    placeholder->setMaximumHeight(320);
    auto* stack = new QVBoxLayout(placeholder);
    stack->setSpacing(8);
    // Together with the stretch at the end this centres the symbol and texts vertically.
    stack->addStretch(1);
    stack->addWidget(new UtilitySymbolView("display", DS::textSec(), 32, placeholder), 0, Qt::AlignHCenter);
    auto* headline = new KitLabel(FontToken{.size = 13, .weight = FontToken::Weight::semibold}, DS::textPri(),
                                  TextFit::wrapping(), placeholder);
    headline->setTextAlignment(Qt::AlignHCenter);
    headline->setPlainText(text("utility.ui.96bc085fed"));
    stack->addWidget(headline);
    auto* caption = new KitLabel(DS::caption(), DS::textSec(), TextFit::wrapping(), placeholder);
    caption->setTextAlignment(Qt::AlignHCenter);
    caption->setPlainText(text("utility.ui.d094e2a0d1"));
    stack->addWidget(caption);
    stack->addStretch(1);
    column.addWidget(placeholder, 1);
}

void DisplayDetailSection::showLivePeekFrame() {
    // The cast holds because buildLivePeek stores nothing but a LivePeekFrame or null in this
    // pointer.
    auto* frame = static_cast<LivePeekFrame*>(livePeekFrame_.data());
    if (!frame) return;
    // When the frame has been cleared the old picture is left alone; removing it is the work of
    // the rebuild.
    if (const auto& captured = displays_.livePeekImage().value()) frame->setFrame(frameImage(*captured));
}

}  // namespace quillmar::utilities::views
