/*
 * Shows the connected displays as a card of rows and keeps it in step with the desktop. Screen
 * signals, app activation and profile changes go through scheduleRefresh, whose timer folds them
 * into one refresh; showing the card refreshes at once. refresh only hands Qt's screens to the
 * model; the rows are built later, when the model's displays() value changes and its subscription
 * runs rebuildRows. The switch keeps no truth of its own: it is set from isOn_ after each click,
 * error or outside change.
 */
#include "Quillmar/Utilities/Displays/Views/DisplayConfigurationView.h"
#include "Quillmar/Utilities/Displays/DisplaysWorkbenchArea.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DSMoreButton.h"
#include "Quillmar/UIKit/DividerLine.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "Quillmar/UIKit/UtilityApprovedCopy.h"
#include "Quillmar/Utilities/Displays/Views/DisplayToolQtScreens.h"
#include "Quillmar/Utilities/Views/DisplayCardParts.h"

namespace quillmar::utilities::views {
namespace {

using uikit::DS;
using uikit::KitLabel;
using uikit::TextFit;

// The texts behind these keys are looked up in retranslate and showNotice, not when the card is
// built, so a change of language reaches the labels without new widgets.
constexpr std::string_view kListTitleKey = "utility.ui.cc08f6d990";
constexpr std::string_view kListSummaryKey = "utility.ui.8a48d36646";
constexpr std::string_view kListCaptionKey = "utility.ui.2455d21632";
constexpr std::string_view kListMoreKey = "utility.ui.7a24ee7be3";
constexpr std::string_view kListUnreadableKey = "utility.display.list.unreadable";
constexpr std::string_view kListNoneKey = "utility.display.list.none";

}  // namespace

DisplayConfigurationView::DisplayConfigurationView(displays::DisplayListModel& model,
                                                   const uikit::KitEnvironment& environment, uikit::Binding<bool> isOn,
                                                   std::function<void()> onMore, QWidget* parent)
    : uikit::CardSurface(false, parent), model_(model), environment_(environment), isOn_(std::move(isOn)) {
    auto* card = new QVBoxLayout;
    card->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    // The labels start empty here; retranslate fills them at the end of the constructor.
    title_ = new KitLabel(DS::cardTitle(), DS::textPri(), TextFit::wrapping());
    toggle_ = new uikit::ToggleSwitch;
    header->addWidget(title_, 1, Qt::AlignVCenter);
    header->addWidget(toggle_, 0, Qt::AlignVCenter);
    card->addLayout(header);

    summary_ = new KitLabel(DS::body(), DS::textSec(), TextFit::wrapping());
    card->addWidget(summary_);

    auto* list = new RoundedInset;
    auto* listLayout = new QVBoxLayout(list);
    // No vertical margins: the spacing above the caption and the 12 pixels each row and the notice
    // carry themselves make up the padding.
    listLayout->setContentsMargins(14, 0, 14, 0);
    listLayout->setSpacing(0);
    caption_ = new KitLabel(DS::caption(), DS::textSec(), TextFit::wrapping());
    listLayout->addSpacing(12);
    listLayout->addWidget(caption_);
    // The rows have a box of their own so that rebuildRows can clear its layout without touching
    // the caption or the notice.
    rowsBox_ = new QWidget;
    rowsLayout_ = new QVBoxLayout(rowsBox_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    listLayout->addWidget(rowsBox_);
    notice_ = new KitLabel(DS::body(), DS::textSec(), TextFit::wrapping());
    notice_->setContentsMargins(0, 12, 0, 12);
    listLayout->addWidget(notice_);
    card->addWidget(list);

    error_ = new KitLabel(DS::body(), DS::red(), TextFit::wrapping());
    card->addWidget(error_);

    more_ = new uikit::DSMoreButton({}, std::move(onMore));
    card->addWidget(more_, 0, Qt::AlignLeft);
    setLayout(card);
    card->setContentsMargins(16, 16, 16, 16);

    // The click is only a request. The binding is written and then read back, so if it keeps its
    // old value the switch returns to that.
    connect(toggle_, &uikit::ToggleSwitch::toggleRequested, this, [this](bool value) {
        isOn_.write(value);
        switchValueChanged();
    });

    // With an interval of 0 the timer fires on the next pass of the event loop, and start() on a
    // running timer restarts it. A mode change that emits geometryChanged and refreshRateChanged
    // in one go therefore ends in one refresh.
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setSingleShot(true);
    refreshTimer_->setInterval(0);
    connect(refreshTimer_, &QTimer::timeout, this, [this] { refresh(); });
    // A change of mode or arrangement announces itself several times; one refresh follows.
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        // The constructor's loop saw only the screens present then, so a newcomer has to be
        // connected here or its later changes would go unnoticed.
        watch(screen);
        scheduleRefresh();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, [this] { scheduleRefresh(); });
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this] { scheduleRefresh(); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) scheduleRefresh();
    });
    // Qt does not emit screenAdded for screens that are already there.
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);

    subscriptions_.push_back(model_.displays().subscribe([this](const auto&) {
        rebuildRows();
        showNotice();
    }));
    // The notice depends on three values of the model that may change one by one, so each of them
    // updates it.
    subscriptions_.push_back(model_.unavailableReason().subscribe([this](const auto&) { showNotice(); }));
    subscriptions_.push_back(model_.listed().subscribe([this](const auto&) { showNotice(); }));
    subscriptions_.push_back(environment_.selectedLanguage.subscribe([this](const auto&) {
        retranslate();
        showNotice();
    }));
    // Sets the first state directly, so that it does not depend on whether subscribing already
    // calls back. setError with nothing hides the error label and sets the switch from the
    // binding.
    retranslate();
    rebuildRows();
    showNotice();
    setError(std::nullopt);
}

DisplayConfigurationView::~DisplayConfigurationView() = default;

// To be called once per screen, since a second call would connect everything twice. Qt drops the
// connections when either the screen or the card is destroyed.
void DisplayConfigurationView::watch(QScreen* screen) {
    const auto changed = [this] { scheduleRefresh(); };
    connect(screen, &QScreen::geometryChanged, this, changed);
    connect(screen, &QScreen::refreshRateChanged, this, changed);
    connect(screen, &QScreen::physicalSizeChanged, this, changed);
    connect(screen, &QScreen::orientationChanged, this, changed);
}

void DisplayConfigurationView::showEvent(QShowEvent* event) {
    uikit::CardSurface::showEvent(event);
    refresh();
}

void DisplayConfigurationView::scheduleRefresh() {
    refreshTimer_->start();
}

void DisplayConfigurationView::refresh() {
    // This reading also answers any request still waiting on the timer, which would otherwise
    // repeat it.
    refreshTimer_->stop();
    std::vector<displays::DisplayListScreen> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.push_back({.connector = screen->name().toStdString(),
                           .name = DisplayToolQtScreens::displayName(*screen).toStdString()});
    // Nothing is redrawn here; the outcome arrives through the subscriptions to the model.
    model_.refresh(std::move(screens));
}

void DisplayConfigurationView::retranslate() {
    const std::string name = environment_.tr(kListTitleKey);
    title_->setPlainText(uikit::UtilityApprovedCopy::text(kCopyNumber, "title", name, environment_));
    // The accessible name is the plain translated title, while the visible one goes through
    // UtilityApprovedCopy.
    toggle_->setAccessibleName(QString::fromStdString(name));
    summary_->setPlainText(
        uikit::UtilityApprovedCopy::text(kCopyNumber, "summary", environment_.tr(kListSummaryKey), environment_));
    caption_->setPlainText(environment_.tr(kListCaptionKey));
    more_->setTitle(environment_.tr(kListMoreKey));
    more_->setAccessibleName(QString::fromStdString(environment_.tr(kListMoreKey)));
}

// Blocks input only; the switch goes on showing the binding's value.
void DisplayConfigurationView::setBusy(bool busy) {
    busy_ = busy;
    toggle_->setEnabled(!busy_);
}

void DisplayConfigurationView::switchValueChanged() {
    toggle_->setChecked(isOn_.value());
}

void DisplayConfigurationView::setError(std::optional<std::string> error) {
    errorText_ = std::move(error);
    error_->setPlainText(errorText_.value_or(std::string()));
    // Visibility follows whether there is an error, not its text: an empty string still shows the
    // label.
    error_->setVisible(errorText_.has_value());
    // A change that failed may have left the switch ahead of the binding.
    switchValueChanged();
}

// A list read empty says why, in the window's language: this session does not let the app
// read its displays, or none of the screens the desktop shows is among the displays it read.
void DisplayConfigurationView::showNotice() {
    // Before the first reading listed() is false and an empty list only means that nothing is
    // known yet, so no notice appears.
    const bool empty = model_.listed().value() && model_.displays().value().empty();
    if (empty)
        notice_->setPlainText(environment_.tr(model_.unavailableReason().value() ? kListUnreadableKey : kListNoneKey));
    notice_->setVisible(empty);
}

void DisplayConfigurationView::rebuildRows() {
    clearRows(*rowsLayout_);
    // The entries point into the widgets just cleared, so they have to go with them.
    rows_.clear();
    dividers_ = 0;
    const auto& displays = model_.displays().value();
    for (std::size_t index = 0; index < displays.size(); ++index) {
        const auto& display = displays[index];
        auto* row = new QWidget;
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 12, 0, 12);
        rowLayout->setSpacing(8);

        auto* first = new QHBoxLayout;
        first->setSpacing(16);
        auto* identity = new QHBoxLayout;
        identity->setSpacing(8);
        Row shown;
        shown.symbol = new DisplaySymbol(display.builtIn);
        shown.name = new KitLabel(DS::body(), DS::textPri(), TextFit::lines(2));
        shown.name->setPlainText(display.name);
        identity->addWidget(shown.symbol, 0, Qt::AlignVCenter);
        identity->addWidget(shown.name, 1, Qt::AlignVCenter);
        first->addLayout(identity, 1);
        shown.mode = new KitLabel(DS::body(), DS::textPri(), TextFit::oneLine());
        shown.mode->setPlainText(display.resolution + " · " + display.refresh);
        // The mode is never cut short; the name gives way.
        shown.mode->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        first->addWidget(shown.mode, 0, Qt::AlignVCenter);
        // Symbol, name and mode were created without a parent. They get one here, when their
        // layouts join the layout installed on row.
        rowLayout->addLayout(first);

        shown.profile = new KitLabel(DS::body(), DS::textSec(), TextFit::lines(2));
        shown.profile->setPlainText(display.profile);
        // The label stops at two lines; the tooltip still gives a long profile name in full.
        shown.profile->setToolTip(QString::fromStdString(display.profile));
        rowLayout->addWidget(shown.profile);

        rowsLayout_->addWidget(row);
        rows_.push_back(shown);
        // Dividers stand between rows only: three displays get two, a single one gets none.
        if (index + 1 < displays.size()) {
            rowsLayout_->addWidget(new uikit::DividerLine);
            ++dividers_;
        }
    }
    showNotice();
}

}  // namespace quillmar::utilities::views
