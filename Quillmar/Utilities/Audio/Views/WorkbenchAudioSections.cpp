/*
 * Builds the audio widgets of the workbench: draggable device rows, the section that lists them
 * for one direction, and the output sample-rate card. The section draws its rows from the shared
 * draft state and passes the user's changes to the model; a reorder changes the drafts first and
 * then goes to the model as a whole list. Rows are not updated in place but replaced by a refill,
 * which waits while a drag runs or a slider is held. The card keeps no audio values of its own:
 * model changes schedule a refresh, which reads everything again, and its controls write back to
 * the model.
 */
#include "Quillmar/Utilities/Audio/Views/WorkbenchAudioSections.h"
#include "Quillmar/Utilities/Audio/AudioWorkbenchArea.h"

#include <QApplication>
#include <QComboBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "Quillmar/UIKit/BusySpinner.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DSFeatureActionButton.h"
#include "Quillmar/UIKit/DSMoreButton.h"
#include "Quillmar/UIKit/DetailModal.h"
#include "Quillmar/UIKit/KitComboBox.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitSlider.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/QtText.h"
#include "Quillmar/UIKit/SystemSymbol.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "Quillmar/UIKit/UtilityApprovedCopy.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchActionButton.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchWidgets.h"

namespace quillmar::utilities::views {
namespace {

namespace p = presentation;
using uikit::DS;
using uikit::FontToken;
using uikit::KitLabel;
using uikit::qt;
using uikit::TextFit;
using Direction = p::AudioDirection;
using F = UtilityBackendFeatureID;

// One number selects both the card's summary text and its help sheet, so the two stay on the same
// entry of the approved copy.
constexpr std::int64_t kSampleRateCopy = 5;

// The look carries the whole selected state: white on blue when selected, primary text on the
// plain surface otherwise. A look is replaced as a whole, so the title has to be passed again each
// time.
uikit::ButtonLook directionSegmentLook(const std::string& title, bool selected) {
    return uikit::ButtonLook{
        .title = title,
        .titleFont = FontToken{.size = 13, .weight = FontToken::Weight::medium},
        .titleFit = TextFit::oneLine(0.8),
        .content = selected ? uikit::DynamicColor::white() : DS::textPri(),
        .fill = selected ? DS::blue() : DS::interactiveSurface(),
        .outline = selected ? DS::blue() : DS::interactiveBorder(),
        .cornerRadius = 7,
        .horizontalPadding = 14,
        .verticalPadding = 5,
    };
}

// The drag handle: three lines in the tertiary text colour.
class AudioDragHandle final : public QWidget {
public:
    // The handle has no mouse handling of its own, so a press on it travels up to the row, which
    // starts the drag. It is a visual hint, and the row can be dragged by its other passive parts
    // too.
    explicit AudioDragHandle(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The insets leave a 14 by 12 area of the 18 by 18 widget. The colour is looked up at
        // paint time, so a repaint picks up the theme then in force.
        uikit::SystemSymbol::paint(painter, QRectF(rect()).adjusted(2, 3, -2, -3), "line.3.horizontal",
                                   uikit::KitTheme::color(DS::textTer(), *this));
    }
};

}  // namespace

// --- UtilityAudioDeviceRow --------------------------------------------------------------------

UtilityAudioDeviceRow::UtilityAudioDeviceRow(p::AudioDevice device, std::function<void(const std::string&)> dropped,
                                             QWidget* parent)
    : QWidget(parent), device_(std::move(device)), dropped_(std::move(dropped)) {
    // Rows accept drops themselves, so a drop on a row reaches that row before the section around
    // it is asked.
    setAcceptDrops(true);
    setObjectName(qt("audioRow-" + device_.uid));
}

// Returns a new object on each call, and the caller owns it. In a drag that ownership passes on to
// the QDrag; any other caller has to delete it.
QMimeData* UtilityAudioDeviceRow::dragData() const {
    auto* data = new QMimeData;
    data->setText(qt(device_.uid));
    return data;
}

void UtilityAudioDeviceRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // A press only arms the drag. The position is kept because mouseMoveEvent measures the
        // distance from here, not from the previous move.
        pressed_ = true;
        pressedAt_ = event->position().toPoint();
    }
    QWidget::mousePressEvent(event);
}

void UtilityAudioDeviceRow::mouseMoveEvent(QMouseEvent* event) {
    // A drag needs an armed press, the left button still down and enough distance. With a start
    // distance of 10, a move of 4 across and 5 down gives 9 and stays a click, while 6 and 4 give
    // 10 and start the drag. Checking the buttons also covers a release this row did not see,
    // since it never clears pressed_ on release.
    if (!pressed_ || !(event->buttons() & Qt::LeftButton) ||
        (event->position().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance()) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Disarmed before the drag runs, so that later moves cannot start a second one without a new
    // press.
    pressed_ = false;
    // The preview: the device's name on the card colour with a little room around it.
    KitLabel preview(DS::body(), DS::textPri(), TextFit::oneLine());
    preview.setPlainText(device_.name);
    preview.setContentsMargins(8, 8, 8, 8);
    // The preview has no parent and is never shown, only grabbed into a pixmap. It therefore needs
    // its own filled background, with the card colour resolved against this row's theme.
    preview.setAutoFillBackground(true);
    QPalette palette = preview.palette();
    palette.setColor(QPalette::Window, uikit::KitTheme::color(DS::card(), *this));
    preview.setPalette(palette);
    // Without a layout to size it, the label must take its size from its text and margins before
    // it is grabbed and before its height is used for the hot spot.
    preview.adjustSize();
    auto* drag = new QDrag(this);
    drag->setMimeData(dragData());
    drag->setPixmap(preview.grab());
    drag->setHotSpot(QPoint(12, preview.height() / 2));
    // The section holds back its redraws until the drag is over: this row stays while it runs.
    emit dragStarted();
    // exec() returns only when the drag is over and handles events meanwhile, so the row may be
    // destroyed before it returns. The guarded pointer turns null in that case, and no member may
    // be touched afterwards without checking it.
    QPointer<UtilityAudioDeviceRow> self(this);
    drag->exec(Qt::MoveAction);
    if (self) emit dragFinished();
}

void UtilityAudioDeviceRow::dragEnterEvent(QDragEnterEvent* event) {
    // Plain text of any kind is let in here, because the UID can only be judged against the list.
    // Text that matches no listed device changes nothing, since the move in the section's drop()
    // then returns false.
    if (event->mimeData()->hasText()) event->acceptProposedAction();
}

void UtilityAudioDeviceRow::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasText()) event->acceptProposedAction();
}

void UtilityAudioDeviceRow::dropEvent(QDropEvent* event) {
    const QString source = event->mimeData()->text();
    if (source.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The row does not move anything itself. It hands the dragged UID to the section, whose
    // callback already knows this row's UID as the target.
    if (dropped_) dropped_(source.toStdString());
}

// --- UtilityAudioDevicesSection ---------------------------------------------------------------

UtilityAudioDevicesSection::UtilityAudioDevicesSection(UtilityBackendFeatureID feature,
                                                       utilities::audio::AudioWorkbenchArea& model,
                                                       p::UtilityAudioSectionState& state,
                                                       const uikit::KitEnvironment& kit, QWidget* parent)
    : QWidget(parent), feature_(feature), model_(model), state_(state), kit_(kit) {
    // The model, the draft state and the kit environment are held by reference, so they must
    // outlive the section. Because the drafts live outside it, a section built anew shows the same
    // direction, order and pending volumes.
    setObjectName("audioDevicesSection");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* picker = new QWidget(this);
    picker->setObjectName("audioDirectionPicker");
    picker->setAccessibleName(qt(text("utility.ui.d7895d7647")));
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(6);
    output_ = new uikit::LookButton({}, picker);
    input_ = new uikit::LookButton({}, picker);
    for (auto* button : {output_, input_}) {
        // Checkable buttons flip their own check state on a click, and nothing here makes the two
        // exclusive. refreshDirectionButtons() sets both again from the drafts after each click.
        button->setCheckable(true);
        button->setFocusPolicy(Qt::StrongFocus);
        segments->addWidget(button);
    }
    segments->addStretch(1);
    connect(output_, &QAbstractButton::clicked, this, [this] { selectDirection(Direction::output); });
    connect(input_, &QAbstractButton::clicked, this, [this] { selectDirection(Direction::input); });
    column->addWidget(picker);

    list_ = new QWidget(this);
    list_->setObjectName("audioDeviceList");
    listColumn_ = new QVBoxLayout(list_);
    // Room below the last row to drop one at the end.
    listColumn_->setContentsMargins(0, 0, 0, 24);
    listColumn_->setSpacing(6);
    column->addWidget(list_);
    setAcceptDrops(true);
    refreshDirectionButtons();
    refill();
}

uikit::LookButton* UtilityAudioDevicesSection::directionButton(Direction direction) const {
    return direction == Direction::output ? output_ : input_;
}

// Derives both buttons from the drafts' direction and not from their current check state, so it
// can be called at any time and leaves one of them checked.
void UtilityAudioDevicesSection::refreshDirectionButtons() {
    const auto direction = state_.direction();
    output_->setLook(directionSegmentLook(text("utility.ui.13c53880c2"), direction == Direction::output));
    input_->setLook(directionSegmentLook(text("utility.ui.ad83311ef9"), direction == Direction::input));
    output_->setChecked(direction == Direction::output);
    input_->setChecked(direction == Direction::input);
    output_->setAccessibleName(qt(text("utility.ui.13c53880c2")));
    input_->setAccessibleName(qt(text("utility.ui.ad83311ef9")));
}

void UtilityAudioDevicesSection::selectDirection(Direction direction) {
    // A click on the segment already shown has just unchecked it, so the buttons are set again.
    // The rows are left alone, because switching would replace the user's on-screen order with the
    // model's.
    if (direction == state_.direction()) {
        refreshDirectionButtons();
        return;
    }
    const auto& lists = model_.audioDevices().value();
    const auto found = lists.find(direction);
    // A direction the model has no entry for gives an empty list, so the rows of the previous
    // direction do not stay on screen.
    state_.switchDirection(direction, found == lists.end() ? std::vector<p::AudioDevice>{} : found->second);
    refreshDirectionButtons();
    refill();
}

void UtilityAudioDevicesSection::hold(bool held) {
    // Each hold(true) must be matched by one hold(false). If a refill is asked for during a drag,
    // the count is 1 and only refillPending_ is set; the end of the drag brings the count to 0 and
    // schedules the redraw. Without a pending request, nothing is redrawn.
    holds_ += held ? 1 : -1;
    // The release comes from a signal of a row or its slider, so the redraw is put off until that
    // handler has returned. If another hold has begun by then, refill() sees the count and waits
    // again.
    if (holds_ == 0 && refillPending_) QTimer::singleShot(0, this, [this] { refill(); });
}

// The section does not subscribe to the model or the drafts, so code that changes the drafts from
// outside has to call this to make the change visible.
void UtilityAudioDevicesSection::refill() {
    if (holds_ > 0) {
        refillPending_ = true;
        return;
    }
    refillPending_ = false;
    // Old rows may still be on the call stack or have events waiting, so they are deleted later
    // and not at once. Until then they remain children of the list, which is why they are also
    // taken out of the layout and hidden.
    for (auto* row : rows_) {
        listColumn_->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    for (const auto& device : state_.rows()) {
        auto* row = makeRow(device);
        listColumn_->addWidget(row);
        rows_.push_back(row);
    }
}

// Builds a row for the direction shown now. The handlers keep copies of the device and the
// direction, so they go on acting on what the row displays even if the drafts change before the
// next refill.
UtilityAudioDeviceRow* UtilityAudioDevicesSection::makeRow(const p::AudioDevice& device) {
    const auto direction = state_.direction();
    auto* row = new UtilityAudioDeviceRow(
        device, [this, uid = device.uid](const std::string& source) { drop(source, uid); }, list_);
    connect(row, &UtilityAudioDeviceRow::dragStarted, this, [this] { hold(true); });
    connect(row, &UtilityAudioDeviceRow::dragFinished, this, [this] { hold(false); });
    const p::AudioRowFacts facts{
        .included = model_.isAudioIncluded(device.uid, direction),
        .isDefault = model_.currentDefaultAudioUID(direction) == device.uid,
    };
    // The decision on status, dimming and control is made here from the model's facts and the
    // drafts; the rest of the method only turns the result into widgets. A later change in the
    // model shows only after a refill.
    const auto view = p::audioRowView(feature_, device, facts, state_);

    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(4, 4, 4, 4);
    line->setSpacing(10);
    auto* handle = new AudioDragHandle(row);
    handle->setToolTip(qt(text("utility.ui.5f4ab0731f")));
    line->addWidget(handle, 0, Qt::AlignVCenter);

    row->includeSwitch = new uikit::ToggleSwitch(row);
    // The switch shows what the model said when the row was built. A request goes straight to the
    // model and, unlike the volume, has no draft.
    row->includeSwitch->setChecked(facts.included);
    row->includeSwitch->setAccessibleName(qt(p::filled(text("utility.ui.2c802ce520"), {device.name})));
    connect(row->includeSwitch, &uikit::ToggleSwitch::toggleRequested, this,
            [this, device, direction](bool on) { model_.setAudioIncluded(on, device, direction); });
    line->addWidget(row->includeSwitch, 0, Qt::AlignVCenter);

    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    row->nameLabel = new KitLabel(DS::body(), DS::textPri().opacity(view.nameOpacity), TextFit::oneLine(0.85), row);
    row->nameLabel->setPlainText(device.name);
    row->nameLabel->setToolTip(qt(device.name));
    names->addWidget(row->nameLabel);
    // The status colour is dereferenced without a check although its default is null, so
    // audioRowView() has to set it for each row. Name and status share one opacity and so dim
    // together.
    row->statusLabel =
        new KitLabel(DS::caption(), view.statusColor->opacity(view.nameOpacity), TextFit::oneLine(0.85), row);
    row->statusLabel->setObjectName("audioRowStatus");
    row->statusLabel->setPlainText(text(view.statusKey));
    names->addWidget(row->statusLabel);
    line->addLayout(names, 1);

    using Control = p::AudioRowView::Control;
    // A row gets at most one kind of control. The row's pointers for the other kinds stay null, so
    // code that reads them must check first.
    switch (view.control) {
        case Control::none:
            break;
        case Control::makeDefault: {
            auto* button = new UtilityWorkbenchActionButton(text("utility.ui.6a1c963d5b"), "", row);
            button->setObjectName("audioMakeDefault");
            connect(button, &QAbstractButton::clicked, this,
                    [this, device, direction] { model_.selectAudio(device, direction); });
            row->defaultButton = button;
            line->addWidget(button, 0, Qt::AlignVCenter);
            break;
        }
        case Control::disconnected:
        case Control::noVolume: {
            row->volumeNote = new KitLabel(DS::caption(), DS::orange(), TextFit::oneLine(0.85), row);
            row->volumeNote->setObjectName("audioVolumeNote");
            row->volumeNote->setPlainText(
                text(view.control == Control::disconnected ? "utility.ui.c75b959329" : "utility.ui.1dd61691dd"));
            line->addWidget(row->volumeNote, 0, Qt::AlignVCenter);
            break;
        }
        case Control::volume: {
            row->volumeSlider = new uikit::KitSlider(0, 1, false, row);
            row->volumeSlider->setFixedWidth(150);
            // The value is set before the edit handler is connected, so showing a volume cannot
            // store it as a pending one.
            row->volumeSlider->setDoubleValue(view.shownVolume);
            row->volumeSlider->setAccessibleName(qt(device.name));
            row->percentLabel =
                new KitLabel(FontToken{.size = 12, .weight = FontToken::Weight::semibold}, DS::textSec(), {}, row);
            row->percentLabel->setFixedWidth(42);
            row->percentLabel->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // A monospaced font in a fixed width keeps the digits and the slider beside them from
            // shifting while the value changes.
            QFont mono = row->percentLabel->font();
            mono.setStyleHint(QFont::Monospace);
            mono.setFamily("monospace");
            row->percentLabel->setFont(mono);
            row->percentLabel->setPlainText(view.percentText);
            // A redraw waits while the slider is held, so it stays under the pointer.
            connect(row->volumeSlider, &uikit::KitSlider::editingChanged, this, [this](bool held) { hold(held); });
            // Moving the slider only changes the pending volume; the button sends it.
            connect(row->volumeSlider, &uikit::KitSlider::valueEdited, this,
                    [this, row, device, direction](double value) {
                        // The draft keeps the exact value while the label shows the truncated one:
                        // at 0.567 the label reads "56%", but 0.567 is stored. The row pointer is
                        // valid here because the slider is the row's own child.
                        state_.setAudioVolume(device, direction, value);
                        row->percentLabel->setPlainText(p::volumePercentText(value));
                    });
            auto* apply = new UtilityWorkbenchActionButton(text("utility.ui.6a1c963d5b"), "", row);
            apply->setObjectName("audioApplyVolume");
            connect(apply, &QAbstractButton::clicked, this, [this, device, direction] {
                // The volume is looked up at the click and not when the row is built, so the
                // latest slider position counts. With neither a pending nor a device volume,
                // nothing is sent.
                if (const auto volume = state_.volumeToApply(device, direction))
                    model_.setAudioVolume(*volume, device, direction);
            });
            row->applyVolumeButton = apply;
            line->addWidget(row->volumeSlider, 0, Qt::AlignVCenter);
            line->addWidget(row->percentLabel, 0, Qt::AlignVCenter);
            line->addWidget(apply, 0, Qt::AlignVCenter);
            break;
        }
    }

    row->forgetButton = new uikit::LookButton(
        uikit::ButtonLook{.systemImage = "trash", .symbolFont = FontToken{.size = 14}, .content = DS::red()}, row);
    row->forgetButton->setObjectName("audioForget");
    row->forgetButton->setFocusPolicy(Qt::StrongFocus);
    row->forgetButton->setAccessibleName(qt(text("utility.views.audio_forget")));
    row->forgetButton->setToolTip(qt(text("utility.views.audio_forget")));
    connect(row->forgetButton, &QAbstractButton::clicked, this, [this, device, direction] {
        // The model is told first and its list is read afterwards, so that the drafts are taken
        // from the list as it stands after the call. The redraw is deferred because the click
        // comes from a button inside a row that is about to be replaced.
        model_.forgetAudio(device, direction);
        const auto& lists = model_.audioDevices().value();
        const auto found = lists.find(direction);
        state_.replaceRows(found == lists.end() ? std::vector<p::AudioDevice>{} : found->second);
        QTimer::singleShot(0, this, [this] { refill(); });
    });
    line->addWidget(row->forgetButton, 0, Qt::AlignVCenter);
    return row;
}

void UtilityAudioDevicesSection::drop(const std::string& source, const std::string& target) {
    // With rows A, B, C, dropping C on A gives C, A, B, and dropping A on C gives B, A, C, since
    // the row lands in front of its target. When nothing can move, the model is not called.
    if (!state_.moveAudioDevice(source, target)) return;
    model_.applyAudioOrder(state_.rows(), state_.direction());
    // After the drop event: the row that took it is among those drawn again.
    QTimer::singleShot(0, this, [this] { refill(); });
}

void UtilityAudioDevicesSection::dragEnterEvent(QDragEnterEvent* event) {
    // Entering is accepted at any height, because Qt sends move events only to a widget that
    // accepted the enter. The position is judged in dragMoveEvent() and again on the drop.
    if (event->mimeData()->hasText()) event->acceptProposedAction();
}

void UtilityAudioDevicesSection::dragMoveEvent(QDragMoveEvent* event) {
    // Only below the rows: a drop on a row is the row's.
    if (event->mimeData()->hasText() && event->position().y() > list_->geometry().top())
        event->acceptProposedAction();
    else
        event->ignore();
}

void UtilityAudioDevicesSection::dropEvent(QDropEvent* event) {
    const auto source = event->mimeData()->text().toStdString();
    const auto& rows = state_.rows();
    // The UID is looked up before the event is accepted, so foreign text or a device of the other
    // direction is refused. The list widget takes no drops itself, so a drop between two rows also
    // arrives here and, like one below the last row, sends the row to the end.
    const auto from = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.uid == source; });
    if (source.empty() || from == rows.end() || event->position().y() <= list_->geometry().top()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The row count as the target means the end: in A, B, C, dropping A passes 0 and 3 and gives
    // B, C, A. The index is worked out before the move, as the iterator must not be used after it.
    if (!state_.moveAudioRow(static_cast<std::size_t>(from - rows.begin()), rows.size())) return;
    model_.applyAudioOrder(state_.rows(), state_.direction());
    QTimer::singleShot(0, this, [this] { refill(); });
}

// --- UtilityOutputSampleRateCard --------------------------------------------------------------

UtilityOutputSampleRateCard::UtilityOutputSampleRateCard(utilities::audio::AudioWorkbenchArea& model,
                                                         const uikit::KitEnvironment& kit, QWidget* parent)
    : CardSurface(false, parent), model_(model), kit_(kit) {
    setObjectName("outputSampleRateCard");
    // The widgets must exist before the first refresh, which writes to them without null checks.
    // The language is watched along with the model's values, because refresh() also sets the
    // texts.
    build();
    const auto later = [this](const auto&) { scheduleRefresh(); };
    subscriptions_.push_back(model_.outputSampleRate().subscribe(later));
    subscriptions_.push_back(model_.selectedOutputSampleRate().subscribe(later));
    subscriptions_.push_back(model_.outputSampleRateBusy().subscribe(later));
    subscriptions_.push_back(model_.outputSampleRateMessage().subscribe(later));
    subscriptions_.push_back(model_.outputSampleRateHasError().subscribe(later));
    subscriptions_.push_back(kit_.selectedLanguage.subscribe(later));
    refresh();
}

UtilityOutputSampleRateCard::~UtilityOutputSampleRateCard() {
    // The help sheet's binding captures this card, so the sheet is closed while the members still
    // exist. The guarded pointer is null if the sheet was never opened or is already gone.
    if (help_) help_->close();
}

uikit::DetailModal* UtilityOutputSampleRateCard::helpSheet() const {
    return help_.data();
}

// Creates the widgets and their connections only. Titles, values and enabled states are left empty
// here, because refresh() sets them and can then repeat that for another language.
void UtilityOutputSampleRateCard::build() {
    auto* card = new QVBoxLayout(this);
    card->setContentsMargins(16, 16, 16, 16);
    card->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(16);

    auto* left = new QVBoxLayout;
    left->setSpacing(8);
    title_ = new KitLabel(DS::cardTitle(), DS::textPri(), TextFit::oneLine(0.8), this);
    left->addWidget(title_);
    summary_ = new KitLabel(DS::body(), DS::textSec(), TextFit::wrapping(), this);
    summary_->setLineSpacing(4);
    left->addWidget(summary_);
    device_ = new KitLabel(DS::body(), DS::textSec(), TextFit::lines(2), this);
    device_->setObjectName("sampleRateDevice");
    left->addWidget(device_);
    top->addLayout(left, 1);

    auto* rightBox = new QWidget(this);
    rightBox->setMaximumWidth(250);
    auto* right = new QVBoxLayout(rightBox);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(12);
    auto* status = new QHBoxLayout;
    status->setSpacing(8);
    status->addStretch(1);
    spinner_ = new uikit::BusySpinner(rightBox);
    status->addWidget(spinner_, 0, Qt::AlignVCenter);
    message_ = new KitLabel(FontToken{.size = 11, .weight = FontToken::Weight::medium}, DS::textSec(),
                            TextFit::wrapping(), rightBox);
    message_->setObjectName("sampleRateMessage");
    message_->setTextAlignment(Qt::AlignRight);
    status->addWidget(message_, 1, Qt::AlignVCenter);
    right->addLayout(status);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    controls->addStretch(1);
    picker_ = new QComboBox(rightBox);
    uikit::adoptKitBehaviour(*picker_);
    picker_->setObjectName("sampleRatePicker");
    picker_->setFixedWidth(114);
    // activated is emitted for a choice by the user and not when code changes the index, so
    // refilling the picker in refresh() does not write a rate back to the model.
    connect(picker_, &QComboBox::activated, this,
            [this](int index) { model_.selectOutputSampleRate(picker_->itemData(index).toDouble()); });
    controls->addWidget(picker_, 0, Qt::AlignVCenter);
    apply_ = new uikit::DSFeatureActionButton(
        {}, "checkmark", DS::blue(), uikit::DynamicColor::white(), [this] { model_.applyOutputSampleRate(); },
        rightBox);
    apply_->setObjectName("sampleRateApply");
    controls->addWidget(apply_, 0, Qt::AlignVCenter);
    right->addLayout(controls);
    top->addWidget(rightBox, 0, Qt::AlignVCenter);
    card->addLayout(top);

    card->addSpacing(4);
    more_ = new uikit::DSMoreButton({}, [this] {
        // The flag stops a second sheet from opening over the first. It is changed only through
        // the binding handed to the sheet, not by this handler.
        if (showsHelp_) return;
        uikit::Binding<bool> showing{[this] { return showsHelp_; }, [this](bool shown) { showsHelp_ = shown; }};
        help_ = uikit::DetailModal::present(uikit::UtilityApprovedCopy::spec(kSampleRateCopy), std::move(showing), this,
                                            kit_);
    });
    more_->setObjectName("sampleRateMore");
    card->addWidget(more_, 0, Qt::AlignLeft);
}

void UtilityOutputSampleRateCard::scheduleRefresh() {
    // Several changes in a row lead to one refresh: if the rate, the busy flag and the message
    // change together, the first schedules it and the other two return here.
    if (refreshScheduled_) return;
    refreshScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the refresh runs, so a change that arrives during it schedules another
        // one and is not lost.
        refreshScheduled_ = false;
        refresh();
    });
}

void UtilityOutputSampleRateCard::refresh() {
    // The state below points into the model's own snapshot, so it is valid only within this call
    // and must not be kept. Without a snapshot the pointer is null.
    const auto& snapshot = model_.outputSampleRate().value();
    const p::SampleRateCardState state{
        .snapshot = snapshot ? &*snapshot : nullptr,
        .selected = model_.selectedOutputSampleRate().value(),
        .busy = model_.outputSampleRateBusy().value(),
        .message = model_.outputSampleRateMessage().value(),
        .hasError = model_.outputSampleRateHasError().value(),
        .canApply = model_.canApplyOutputSampleRate(),
    };
    const auto view = p::sampleRateCardView(state, text("utility.ui.5a907576cd"), text("utility.ui.298859a046"));

    title_->setPlainText(text("utility.ui.e94d06ea2f"));
    summary_->setPlainText(
        uikit::UtilityApprovedCopy::text(kSampleRateCopy, "summary", text("utility.ui.c3c111f5b4"), kit_));
    device_->setVisible(view.deviceLine.has_value());
    if (view.deviceLine) {
        device_->setPlainText(*view.deviceLine);
        device_->setToolTip(qt(view.deviceName));
    }
    spinner_->setVisible(view.showsProgress);
    message_->setVisible(view.message.has_value());
    if (view.message) {
        // The colour is dereferenced only when there is a message, so sampleRateCardView() must
        // supply the two together.
        message_->setColor(*view.messageColor);
        message_->setPlainText(*view.message);
    }

    // The options are rebuilt on each refresh, since another device may support other rates.
    picker_->clear();
    picker_->setAccessibleName(qt(text("utility.ui.e94d06ea2f")));
    for (const auto& option : view.options) picker_->addItem(qt(option.label), option.rate);
    // With options 44100, 48000 and 96000, a selected 48000 gives index 1, while 88200 matches
    // none and leaves -1, which shows no choice. The index has to be set even then, because Qt
    // selects the first item added to an empty picker. The comparison is exact, so the selected
    // rate must be the very value an option carries.
    int current = -1;
    for (int at = 0; at < picker_->count(); ++at)
        if (picker_->itemData(at).toDouble() == state.selected) current = at;
    picker_->setCurrentIndex(current);
    picker_->setEnabled(view.pickerEnabled);

    apply_->setModel({text("utility.ui.6a1c963d5b"), "checkmark", DS::blue(), uikit::DynamicColor::white()});
    apply_->setAccessibleName(qt(text("utility.ui.6a1c963d5b")));
    apply_->setEnabled(view.applyEnabled);
    apply_->setOpacity(view.applyOpacity);
    more_->setTitle(text("utility.ui.7a24ee7be3"));
    more_->setAccessibleName(qt(text("utility.ui.7a24ee7be3")));
}

}  // namespace quillmar::utilities::views
