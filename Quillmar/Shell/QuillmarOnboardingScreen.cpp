/*
 * Draws the onboarding pages, the language choice and the permissions, from a single State value.
 * show() compares the incoming state with the last one and, on a difference, builds a whole new
 * page, puts it in the scroll area and looks after the scroll position. The page builders read
 * state_, so it has to be replaced before they run. Clicks leave through the Actions callbacks and
 * change nothing here; their effect arrives as a later call of show().
 */
#include "Quillmar/Shell/QuillmarOnboardingScreen.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <set>
#include <string_view>

#include "Quillmar/L10n/L10n.h"
#include "Quillmar/Shell/OnboardingBox.h"
#include "Quillmar/Shell/OnboardingBrandMark.h"
#include "Quillmar/Shell/OnboardingProgress.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/PageScroll.h"

namespace quillmar::shell {
namespace {

using uikit::DS;
using uikit::DynamicColor;
using uikit::FontToken;
using uikit::KitLabel;
using uikit::TextFit;
using Weight = FontToken::Weight;

// Upper limit for the column of progress row and card. With the page's side margins of 40, a page
// 720 wide gives the column its full 640; on a wider one the stretches at both sides share the
// surplus and keep it centred.
constexpr int kMaxWidth = 640;
// Room kept under the start button when it is scrolled into view, so its card's edge shows.
constexpr int kStartMargin = 24;

// Both permissions are in place, or the battery helper's is set aside for want of its hardware:
// the start button can be pressed.
bool isReady(const QuillmarOnboardingScreen::State& state) {
    // Trust is needed in every case, the helper only where it is required: trusted, helper not
    // ready, not required gives true; the same with the helper required gives false. In the
    // language phase the answer is false whatever the other fields say. show() also asks this of
    // the previous state, to notice the moment it turns true.
    return state.phase == QuillmarOnboardingPhase::permissions && state.accessibilityTrusted &&
           (state.batteryHelperReady || !state.batteryHelperRequired);
}

KitLabel* label(const std::string& text, double size, Weight weight, const DynamicColor& color, TextFit fit,
                QWidget* parent, Qt::Alignment alignment = Qt::AlignLeft) {
    auto* item = new KitLabel({.size = size, .weight = weight}, color, fit, parent);
    item->setPlainText(text);
    item->setTextAlignment(alignment);
    return item;
}

// Builds both kinds of button: the large primary one that moves onboarding on, and the small one
// inside boxes and rows. `disabled` sets the grey fill and blocks the click together, so look and
// behaviour cannot drift apart. The button holds its own copy of the action, and an empty action
// makes the click do nothing.
uikit::LookButton* button(const std::string& title, const std::string& symbol, bool disabled, bool primary,
                          std::function<void()> action, QWidget* parent) {
    uikit::ButtonLook look;
    look.title = title;
    look.systemImage = symbol;
    look.titleFont = {.size = primary ? 15.0 : 12.0, .weight = Weight::bold};
    look.symbolFont = look.titleFont;
    look.content = DynamicColor::white();
    look.fill = disabled ? DS::grey() : DS::blue();
    look.cornerRadius = primary ? 10 : 8;
    look.horizontalPadding = primary ? 14 : 12;
    look.verticalPadding = primary ? 13 : 8;
    look.spacing = 7;
    auto* widget = new uikit::LookButton(look, parent);
    widget->setEnabled(!disabled);
    widget->setAccessibleName(QString::fromStdString(title));
    if (primary) widget->setMinimumSize(220, 46);
    QObject::connect(widget, &QAbstractButton::clicked, widget, [action = std::move(action)] {
        if (action) action();
    });
    return widget;
}

// There is no default case, so a compiler that checks switches can point out an enumerator added
// later. Orange leaves by break and shares the final return, which also gives any unlisted value a
// colour.
DynamicColor statusColor(OnboardingGateModel::StatusColor color) {
    switch (color) {
        case OnboardingGateModel::StatusColor::green:
            return DS::green();
        case OnboardingGateModel::StatusColor::red:
            return DS::red();
        case OnboardingGateModel::StatusColor::grey:
            return DS::grey();
        case OnboardingGateModel::StatusColor::orange:
            break;
    }
    return DS::orange();
}

}  // namespace

QuillmarOnboardingScreen::QuillmarOnboardingScreen(Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    setObjectName("onboarding-screen");
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* background = new OnboardingBox({.fill = DS::bg(), .cornerRadius = 0}, this);
    layout->addWidget(background);
    auto* inside = new QVBoxLayout(background);
    inside->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(background);
    uikit::makeReflowScroll(*scroll_);
    // The viewport would otherwise paint its own background over the box behind it, which carries
    // the screen's colour.
    scroll_->viewport()->setAutoFillBackground(false);
    inside->addWidget(scroll_);
    // Comes last because show() works on scroll_. built_ is still false here, so the default state
    // gets its page although it equals state_; the screen therefore has a page from the start.
    show(state_);
}

void QuillmarOnboardingScreen::show(const State& state) {
    // The gate's periodic look reports every pass, changed or not: rebuilding then would take the
    // keyboard's place and the button a screen reader is about to press away every few seconds.
    if (built_ && state == state_) return;
    built_ = true;
    // Readiness, phase and scroll position of the outgoing page are read before state_ is
    // overwritten and the page replaced; afterwards the old values are gone, and the checks at the
    // end of the method depend on them.
    const bool wasReady = isReady(state_);
    const bool samePhase = state.phase == state_.phase;
    const int scrolled = scroll_->verticalScrollBar()->value();
    state_ = state;
    // The permissions page has more to fit in, so it gets smaller margins and spacing. Every other
    // phase takes the language layout and the language content.
    const bool compact = state.phase == QuillmarOnboardingPhase::permissions;
    // Starts without a parent; the scroll area takes ownership in setWidget() below. All widgets
    // of the page hang below it, so deleting it later frees them together.
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(40, compact ? 14 : 28, 40, compact ? 14 : 28);
    auto* frame = new QWidget(page);
    frame->setMaximumWidth(kMaxWidth);
    auto* stack = new QVBoxLayout(frame);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(compact ? 16 : 22);
    stack->addWidget(new OnboardingProgress(state.phase, state.language, frame));

    auto* card = new OnboardingBox(
        {.fill = DS::card(), .outline = DS::widgetBorder(), .outlineWidth = 1.15, .cornerRadius = 18}, frame);
    card->setObjectName("onboarding-card");
    auto* cardStack = new QVBoxLayout(card);
    const int inset = compact ? 24 : 34;
    cardStack->setContentsMargins(inset, inset, inset, inset);
    cardStack->setSpacing(compact ? 16 : 24);
    cardStack->addWidget(new OnboardingBrandMark(state.channel, card), 0, Qt::AlignHCenter);
    // Both builders return a widget without a parent, which this layout hands to the card.
    cardStack->addWidget(compact ? permissionsContent() : languageContent());
    stack->addWidget(card);
    stack->addStretch();
    outer->addStretch();
    outer->addWidget(frame, 1);
    outer->addStretch();
    scroll_->setWidget(page);  // the earlier page goes with its widgets
    // The gate builds the page anew on every change; the user keeps their place on it, and the
    // start button, once it can be pressed, is brought into view (at the window's smallest it
    // lies below the fold).
    if (samePhase) scroll_->verticalScrollBar()->setValue(scrolled);
    // Acts only on the step from not ready to ready, for instance when the helper becomes ready
    // while access is already trusted. On later rebuilds that stay ready, the restored position
    // stands and the user is not pulled down again.
    if (isReady(state_) && !wasReady) {
        // Finds the button by the object name that permissionsContent() gives it; the two strings
        // must stay the same, or the scrolling silently stops happening.
        if (auto* start = page->findChild<QWidget*>(QStringLiteral("onboarding-start")))
            scroll_->ensureWidgetVisible(start, 0, kStartMargin);
    }
}

// Builds the language page for state_.language. A click on a language does not restyle the buttons
// here: it goes out through selectLanguage, and the next show() with the new code builds the page
// again, translated and with the other button marked.
QWidget* QuillmarOnboardingScreen::languageContent() {
    const auto& lang = state_.language;
    auto tr = [&](const char* key) { return l10n::L10n::tr(key, lang); };
    auto* page = new QWidget;
    page->setObjectName("onboarding-language-page");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    header->addWidget(label(tr("onboarding.language.title"), 30, Weight::bold, DS::textPri(), TextFit::wrapping(), page,
                            Qt::AlignHCenter));
    header->addWidget(label(tr("onboarding.language.subtitle"), 15, Weight::semibold, DS::textSec(),
                            TextFit::wrapping(), page, Qt::AlignHCenter));
    column->addLayout(header);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    const auto& languages = OnboardingGateModel::supportedLanguages();
    constexpr int kColumns = 3;
    for (std::size_t i = 0; i < languages.size(); ++i) {
        const auto& choice = languages[i];
        // Compares the codes exactly. A state language that is not in the list leaves every button
        // unmarked.
        const bool selected = lang == choice.code;
        uikit::ButtonLook look;
        look.title = choice.label;
        look.systemImage = selected ? "checkmark.circle.fill" : "";
        look.titleFont = {.size = 13, .weight = Weight::bold};
        look.symbolFont = look.titleFont;
        look.titleFit = TextFit::oneLine(0.82);
        look.content = selected ? DynamicColor::white() : DS::textSec();
        look.fill = selected ? DS::blue() : DS::interactiveSurface();
        look.outline = DS::widgetBorder();
        look.outlineWidth = selected ? 0 : 1;
        look.cornerRadius = 9;
        look.verticalPadding = 10;
        look.horizontalPadding = 8;
        look.spacing = 7;
        auto* item = new uikit::LookButton(look, page);
        item->setObjectName(QString("onboarding-language-%1").arg(choice.code));
        item->setAccessibleName(QString::fromUtf8(choice.label));
        item->setMinimumSize(130, 38);
        // The click comes long after this loop has ended, so the lambda keeps its own copy of the
        // code.
        const std::string code = choice.code;
        connect(item, &QAbstractButton::clicked, this, [this, code] {
            if (actions_.selectLanguage) actions_.selectLanguage(code);
        });
        // Fills the grid row by row: with three columns, index 4 lands in row 1, column 1.
        grid->addWidget(item, static_cast<int>(i) / kColumns, static_cast<int>(i) % kColumns);
    }
    column->addLayout(grid);
    column->addWidget(label(tr("onboarding.language.body"), 12, Weight::semibold, DS::textSec(), TextFit::wrapping(),
                            page, Qt::AlignHCenter));
    // Stays enabled whatever is marked above, so the user can accept the current language without
    // clicking it first.
    auto* next = button(tr("onboarding.next"), "arrow.right", false, true, actions_.onLanguageNext, page);
    next->setObjectName("onboarding-next");
    column->addWidget(next, 0, Qt::AlignHCenter);
    return page;
}

// Builds the permissions page from top to bottom: headings, three value cards, the refresh box,
// the two requirement rows and the start button. Everything is appended to `column` as it is made,
// so the order of the code is the order on the screen.
QWidget* QuillmarOnboardingScreen::permissionsContent() {
    const auto& lang = state_.language;
    // Off the Mac these texts would send the user to macOS; they have a wording of their own
    // for the system Quillmar runs on.
    static const std::set<std::string_view> kNamingMacOS{"onboarding.permissions.subtitle",
                                                         "onboarding.permissions.value.return.title",
                                                         "onboarding.permissions.reinstall_refresh_hint",
                                                         "onboarding.permissions.auto_refresh",
                                                         "onboarding.accessibility.open_settings",
                                                         "onboarding.accessibility.title",
                                                         "onboarding.accessibility.subtitle",
                                                         "onboarding.accessibility.status.allowed",
                                                         "onboarding.battery_helper.subtitle_set_aside"};
    // Off the Mac, a key in the set gets a suffix: "onboarding.accessibility.title" is looked up
    // as "onboarding.accessibility.title.linux", while "onboarding.permissions.title", which is
    // not in the set, is looked up unchanged. A text that gains a wording of its own needs both
    // the entry in the set and the suffixed key in the language packs.
    auto tr = [&](const char* key) {
        if (!state_.hostIsMac && kNamingMacOS.contains(key)) return l10n::L10n::tr(std::string(key) + ".linux", lang);
        return l10n::L10n::tr(key, lang);
    };
    auto* page = new QWidget;
    page->setObjectName("onboarding-permissions-page");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(label(tr("onboarding.permissions.title"), 26, Weight::bold, DS::textPri(), TextFit::wrapping(),
                            page, Qt::AlignHCenter));
    column->addWidget(label(tr("onboarding.permissions.subtitle"), 13, Weight::semibold, DS::textSec(),
                            TextFit::wrapping(), page, Qt::AlignHCenter));

    struct Value {
        const char* symbol;
        DynamicColor color;
        const char* title;
        const char* body;
    };
    // Holds language pack keys, not texts; the loop below translates them through tr(), so the
    // suffix rule applies here too, as it does for the title of the third card.
    const Value values[] = {
        {"waveform.path.ecg", DS::cyan(), "onboarding.permissions.value.read.title",
         "onboarding.permissions.value.read.body"},
        {"bolt.horizontal.circle.fill", DS::blue(), "onboarding.permissions.value.continue.title",
         "onboarding.permissions.value.continue.body"},
        {"arrow.uturn.backward.circle.fill", DS::green(), "onboarding.permissions.value.return.title",
         "onboarding.permissions.value.return.body"},
    };
    auto* grid = new QHBoxLayout;
    grid->setSpacing(8);
    for (const auto& value : values) {
        auto* card = new OnboardingBox(
            {.fill = DS::interactiveSurface(), .fillOpacity = 0.72, .outline = DS::widgetBorder(), .cornerRadius = 12},
            page);
        card->setMinimumHeight(116);
        auto* inside = new QVBoxLayout(card);
        inside->setContentsMargins(12, 12, 12, 12);
        inside->setSpacing(7);
        auto* tile = new OnboardingBox({.fill = value.color,
                                        .fillOpacity = 0.12,
                                        .cornerRadius = 8,
                                        .symbol = value.symbol,
                                        .symbolColor = value.color,
                                        .symbolSize = 16},
                                       card);
        tile->setFixedSize(28, 28);
        inside->addWidget(tile);
        inside->addWidget(label(tr(value.title), 12, Weight::bold, DS::textPri(), TextFit::oneLine(0.8), card));
        inside->addWidget(label(tr(value.body), 10.5, Weight::semibold, DS::textSec(), TextFit::wrapping(), card));
        inside->addStretch();
        // The equal stretch factor lets the cards share the row's width evenly.
        grid->addWidget(card, 1);
    }
    column->addLayout(grid);

    auto* refresh = new OnboardingBox(
        {.fill = DS::blue(), .fillOpacity = 0.08, .outline = DS::blue(), .outlineOpacity = 0.18, .cornerRadius = 12},
        page);
    auto* refreshColumn = new QVBoxLayout(refresh);
    refreshColumn->setContentsMargins(12, 12, 12, 12);
    refreshColumn->setSpacing(10);
    refreshColumn->addWidget(
        label(tr("onboarding.permissions.auto_refresh"), 12, Weight::bold, DS::blue(), TextFit::wrapping(), refresh));
    refreshColumn->addWidget(label(tr("onboarding.permissions.reinstall_refresh_hint"), 11, Weight::semibold,
                                   DS::textSec(), TextFit::wrapping(), refresh));
    // A refresh runs a probe off the interface's thread; until it answers the button says so.
    const bool refreshing = state_.isRefreshing;
    // While a refresh is running the button is disabled as well as relabelled, so a second click
    // cannot ask for another one.
    auto* refreshButton =
        button(tr(refreshing ? "onboarding.permissions.refreshing" : "onboarding.permissions.refresh"),
               refreshing ? "hourglass" : "arrow.clockwise", refreshing, false, actions_.onRefreshPermissions, refresh);
    refreshButton->setObjectName("onboarding-refresh");
    refreshColumn->addWidget(refreshButton, 0, Qt::AlignLeft);
    column->addWidget(refresh);

    // Makes one requirement row and appends it to the page at once, so the order of the calls
    // decides the order of the rows. `action` may be null for a row without a button. The box is
    // returned so that the caller can give it an object name.
    const auto row = [&](const char* symbol, const std::string& title, const std::string& subtitle,
                         const std::string& status, const DynamicColor& color, QWidget* action) {
        auto* box = new OnboardingBox(
            {.fill = DS::interactiveSurface(), .outline = DS::widgetBorder(), .cornerRadius = 12}, page);
        auto* line = new QHBoxLayout(box);
        line->setContentsMargins(14, 14, 14, 14);
        line->setSpacing(13);
        auto* tile = new OnboardingBox({.fill = color,
                                        .fillOpacity = 0.12,
                                        .cornerRadius = 10,
                                        .symbol = symbol,
                                        .symbolColor = color,
                                        .symbolSize = 18},
                                       box);
        tile->setFixedSize(38, 38);
        line->addWidget(tile, 0, Qt::AlignTop);
        auto* rowColumn = new QVBoxLayout;
        rowColumn->setSpacing(6);
        auto* header = new QHBoxLayout;
        header->addWidget(label(title, 14, Weight::bold, DS::textPri(), TextFit::oneLine(), box));
        header->addSpacing(8);
        // A status with a detail (a failure and the system's words for it) is a sentence that
        // needs the row's width: it goes under the title, wrapped, the detail below it.
        const auto cut = status.find('\n');
        // Only the first line break divides the text: "Failed\nno space" has its break at index 6,
        // which gives the sentence "Failed" and the detail "no space". Further breaks stay within
        // the detail.
        const bool detailed = cut != std::string::npos;
        // Made even when the status moves below the title: empty, it still takes up the rest of
        // the header line and keeps the title at the left, and the object name can be found in
        // every row.
        auto* statusLabel =
            label(detailed ? std::string() : status, 11, Weight::bold, color, TextFit::oneLine(), box, Qt::AlignRight);
        statusLabel->setObjectName("onboarding-row-status");
        header->addWidget(statusLabel, 1);
        rowColumn->addLayout(header);
        if (detailed) {
            auto* sentence = label(status.substr(0, cut), 11.5, Weight::bold, color, TextFit::wrapping(), box);
            sentence->setObjectName("onboarding-row-status-sentence");
            rowColumn->addWidget(sentence);
            auto* detail =
                label(status.substr(cut + 1), 10.5, Weight::regular, DS::textSec(), TextFit::wrapping(), box);
            detail->setObjectName("onboarding-row-status-detail");
            rowColumn->addWidget(detail);
        }
        // An empty subtitle gets no label, so it leaves no gap in the row.
        if (!subtitle.empty()) {
            rowColumn->addWidget(label(subtitle, 12, Weight::semibold, DS::textSec(), TextFit::wrapping(), box));
        }
        if (action) {
            // The caller made the button as a child of the page; from here on it belongs to the
            // row's box.
            action->setParent(box);
            rowColumn->addSpacing(4);
            rowColumn->addWidget(action, 0, Qt::AlignLeft);
        }
        line->addLayout(rowColumn, 1);
        column->addWidget(box);
        return box;
    };

    QWidget* openSettings = nullptr;
    // On a Linux desktop the row is the session's input, which no setting grants: no link, and
    // a session that keeps its input from every program (Wayland) is said so, without holding the
    // user back.
    if (!state_.accessibilityTrusted && state_.hostIsMac) {
        openSettings = button(tr("onboarding.accessibility.open_settings"), "gearshape.fill", false, false,
                              actions_.onOpenAccessibilitySettings, page);
        openSettings->setObjectName("onboarding-open-settings");
    }
    const bool inputReached = !state_.hostIsMac && !state_.inputUnavailable;
    // A reason why the input cannot be reached goes before the trust flag: its text, already
    // translated by the gate, replaces the status, and the row turns grey instead of the orange
    // that calls for action. isReady() does not look at this reason, so it has no say in whether
    // the start button is enabled.
    row("hand.raised.fill", tr("onboarding.accessibility.title"), tr("onboarding.accessibility.subtitle"),
        state_.inputUnavailable ? *state_.inputUnavailable
                                : tr(state_.accessibilityTrusted ? "onboarding.accessibility.status.allowed"
                                                                 : "onboarding.accessibility.status.required"),
        state_.inputUnavailable                       ? DS::grey()
        : state_.accessibilityTrusted || inputReached ? DS::green()
                                                      : DS::orange(),
        openSettings)
        ->setObjectName("onboarding-accessibility-row");

    QWidget* install = nullptr;
    if (!state_.batteryHelperReady && state_.batteryHelperRequired) {
        const bool installing = state_.isInstallingBatteryHelper;
        // Offered only while a required helper is not ready. During an installation it stays in
        // place, disabled and with another text and symbol, so the installation cannot be asked
        // for twice.
        install =
            button(tr(installing ? "onboarding.battery_helper.installing" : "onboarding.battery_helper.install_button"),
                   installing ? "hourglass" : "externaldrive.badge.plus", installing, false,
                   actions_.onInstallBatteryHelper, page);
        install->setObjectName("onboarding-install-helper");
    }
    // On the kernel's machine there is nothing to install either way: the row tells what holds
    // the charge limit there, or that nothing can.
    std::string subtitle;
    // The kernel case is asked first, so there the required flag has no influence on the text.
    // Elsewhere a ready helper leaves the subtitle empty and the row shows title and status alone;
    // one that is not ready is either explained or, when not required, described as set aside.
    if (state_.kernelMachine) {
        subtitle = tr(state_.batteryHelperReady ? "onboarding.battery_helper.subtitle.kernel"
                                                : "onboarding.battery_helper.subtitle_no_charge_threshold");
    } else if (!state_.batteryHelperReady) {
        subtitle = tr(state_.batteryHelperRequired ? "onboarding.battery_helper.subtitle"
                                                   : "onboarding.battery_helper.subtitle_set_aside");
    }
    // The status text arrives ready for display from the model and is not passed through tr(). If
    // it contains a line break, row() splits it into sentence and detail.
    row("bolt.batteryblock.fill", tr("onboarding.battery_helper.title"), subtitle, state_.batteryHelperStatusText,
        statusColor(state_.batteryHelperStatusColor), install)
        ->setObjectName("onboarding-battery-row");

    // Uses the same test as show(), so the page scrolls to this button exactly when it becomes
    // enabled. With access trusted but a required helper still missing, it is grey, disabled and
    // carries the plain check mark instead of the arrow.
    const bool ready = isReady(state_);
    auto* start = button(tr("onboarding.permissions.start_app"), ready ? "arrow.right.circle.fill" : "checkmark.circle",
                         !ready, true, actions_.onContinueAfterPermissions, page);
    start->setObjectName("onboarding-start");
    column->addWidget(start, 0, Qt::AlignHCenter);
    return page;
}

}  // namespace quillmar::shell
