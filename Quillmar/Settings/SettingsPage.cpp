/*
 * Builds the settings page once in the constructor and from then on only rewrites its widgets from
 * the page model. The card builders create their widgets mostly without text and keep pointers to
 * the parts that change. A click goes through a lambda into the model, the model raises its
 * revision, and the subscription runs refresh(), which reads everything back, so a widget shows
 * the model's state rather than the last click. The update card has a revision of its own and is
 * redrawn by refreshUpdateCard() alone. The builders have to run before refresh(), which uses
 * their pointers unchecked.
 */
#include "Quillmar/Settings/SettingsPage.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <string_view>

#include "Quillmar/Settings/SettingsActionCard.h"
#include "Quillmar/Settings/SettingsCard.h"
#include "Quillmar/Settings/SettingsCardHeader.h"
#include "Quillmar/Settings/SettingsChoiceButtons.h"
#include "Quillmar/Settings/SettingsPrimaryButton.h"
#include "Quillmar/Settings/SettingsResponsiveColumns.h"
#include "Quillmar/Settings/SettingsTintColor.h"
#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DividerLine.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/PageScroll.h"
#include "Quillmar/UIKit/ToggleSwitch.h"

namespace quillmar::settings {

using uikit::DS;
using uikit::FontToken;
using Card = SettingsPageModel::Card;

namespace {

// Installs the column as the layout of `content`, which then owns it. The outer margins are zero,
// so `spacing` is the only gap set here, and it lies between the rows.
QVBoxLayout* cardColumn(QWidget* content, int spacing) {
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// The size check comes first because the subtraction is unsigned: with a text shorter than the
// suffix it would wrap to a huge position and substr would throw.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// "42 %" of a download whose size is known.
std::optional<SettingsActionCard::ProgressLine> progressLine(const SettingsActionCardContent& card,
                                                             const SettingsPageModel& model) {
    // No progress in the card gives nullopt, which refreshUpdateCard() hands on to setProgress()
    // as it is.
    if (!card.progress) return std::nullopt;
    const auto& progress = *card.progress;
    SettingsActionCard::ProgressLine line;
    // A zero or negative total means the size is not known. The line then gets a plain
    // "downloading" text and its fraction stays at the default, which also keeps the division
    // below away from zero.
    if (progress.expectedBytes <= 0) {
        line.text = model.tr("settings.update.downloading");
        return line;
    }
    // Both counts are turned into doubles first, as an integer division would give 0 until the
    // download is complete.
    const double fraction = static_cast<double>(progress.receivedBytes) / static_cast<double>(progress.expectedBytes);
    line.fraction = fraction;
    // The cast cuts off the decimals instead of rounding: 429 of 1000 bytes is a fraction of
    // 0.429, 42.9 after the multiplication, and "42" in the text. So 100 does not appear before
    // the last byte has arrived.
    line.text = SettingsPageModel::formatted(model.tr("settings.update.download_progress"),
                                             std::to_string(static_cast<int>(fraction * 100)));
    return line;
}

}  // namespace

// Only the `model` member of the environment is moved from, so reading `environment.kit`
// afterwards is fine. The order of the addLeft() and addRight() calls is the order in which the
// cards are handed to each column.
SettingsPage::SettingsPage(Environment environment, QWidget* parent)
    : QWidget(parent), model_(std::move(environment.model)), kit_(environment.kit) {
    setObjectName(QStringLiteral("quillmar-settings-page"));
    const auto frame = uikit::makeTitledScrollPage(*this, QStringLiteral("settings-page-scroll"));
    title_ = frame.title;
    auto* page = frame.column;

    columns_ = new SettingsResponsiveColumns;
    columns_->addLeft(languageCard());
    columns_->addLeft(appearanceCard());
    columns_->addLeft(startupCard());
    columns_->addLeft(privacyCard());
    columns_->addLeft(supportCard());
    // The update and removal cards have no builder and no entry in headers_. Icon, title, button
    // and action all arrive through setFields() during a refresh.
    updateCard_ = new SettingsActionCard;
    updateCard_->setObjectName(QStringLiteral("settings-update-card"));
    columns_->addRight(updateCard_);
    columns_->addRight(appVersionCard());
    removalCard_ = new SettingsActionCard;
    removalCard_->setObjectName(QStringLiteral("settings-removal-card"));
    columns_->addRight(removalCard_);
    page->addWidget(columns_);
    // The stretch takes the spare height, so the cards stay at the top of a tall window instead of
    // being spread over it.
    page->addStretch(1);
    frame.scroll->setWidget(frame.ground);

    // The subscriptions and the first refresh() come last because refresh() writes to the widgets
    // of all the cards; a notice that arrived earlier would meet null pointers. The separate
    // subscription for the update lets a change there, such as download progress, redraw one card
    // and not the whole page.
    revision_ = model_.revision().subscribe([this](const std::uint64_t&) { refresh(); });
    updateRevision_ = model_.update().revision().subscribe([this](const std::uint64_t&) { refreshUpdateCard(); });
    refresh();
}

SettingsPage::~SettingsPage() = default;

// Qt sends this each time the page is shown, not just the first time, so pageAppeared() has to
// cope with being called repeatedly.
void SettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.pageAppeared();
}

// Makes an empty header and notes which card it belongs to. refresh() walks headers_ to fill in
// icon, title and subtitle, so a header made without this method would stay blank.
SettingsCardHeader* SettingsPage::header(Card card) {
    auto* header = new SettingsCardHeader;
    headers_.emplace_back(card, header);
    return header;
}

QWidget* SettingsPage::languageCard() {
    auto* content = new QWidget;
    auto* column = cardColumn(content, 12);
    column->addWidget(header(Card::language));
    // The list of choices starts empty and is filled by refresh(). A click only passes the
    // language code to the model; the new selection comes back through the model's revision.
    languages_ = new SettingsChoiceButtons({}, [this](const std::string& code) { model_.selectLanguage(code); });
    languages_->setObjectName(QStringLiteral("settings-language"));
    column->addWidget(languages_);
    return settingsCard(content);
}

QWidget* SettingsPage::appearanceCard() {
    auto* content = new QWidget;
    auto* column = cardColumn(content, 12);
    column->addWidget(header(Card::appearance));
    // The callback receives the untranslated id of the choice ("system", "light" or "dark"), which
    // is also what the model stores, so a change of interface language does not affect the stored
    // theme.
    themes_ = new SettingsChoiceButtons({.minimumCellWidth = 0, .spacing = 4, .minimumHeight = 28, .fontSize = 12},
                                        [this](const std::string& theme) { model_.setAppTheme(theme); });
    themes_->setObjectName(QStringLiteral("settings-appearance-theme"));
    column->addWidget(themes_);
    return settingsCard(content);
}

QWidget* SettingsPage::startupCard() {
    auto* content = new QWidget;
    auto* column = cardColumn(content, 12);
    column->addWidget(header(Card::startup));
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    launchAtLogin_ = new uikit::ToggleSwitch;
    launchAtLogin_->setObjectName(QStringLiteral("settings-launch-at-login"));
    // The request goes to the model, which does the work in the background. refresh() sets the
    // switch from the stored preference afterwards, so a change that was not stored shows as the
    // old position.
    connect(launchAtLogin_, &uikit::ToggleSwitch::toggleRequested, this,
            [this](bool enabled) { model_.setAutoStart(enabled); });
    launchAtLoginLabel_ = new uikit::KitLabel(DS::body(), DS::textPri(), uikit::TextFit::wrapping());
    // The label has stretch 1 and the switch 0, so the text takes the spare width and wraps while
    // the switch keeps its size at the end of the row.
    row->addWidget(launchAtLoginLabel_, 1, Qt::AlignVCenter);
    row->addWidget(launchAtLogin_, 0, Qt::AlignVCenter);
    column->addLayout(row);
    launchAtLoginCaption_ = new uikit::KitLabel(FontToken{.size = 11}, DS::textSec(), uikit::TextFit::wrapping());
    column->addWidget(launchAtLoginCaption_);
    // Stays hidden unless the model has a message, either that the app must be installed first or
    // the error of the last change; refresh() decides on each run.
    launchAtLoginMessage_ = new uikit::KitLabel(DS::body(), DS::orange(), uikit::TextFit::wrapping());
    launchAtLoginMessage_->setObjectName(QStringLiteral("settings-launch-at-login-message"));
    column->addWidget(launchAtLoginMessage_);
    return settingsCard(content);
}

QWidget* SettingsPage::privacyCard() {
    auto* content = new QWidget;
    auto* column = cardColumn(content, 12);
    column->addWidget(header(Card::privacy));
    column->addWidget(new uikit::DividerLine);
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    privacyDetail_ = new uikit::KitLabel(FontToken{.size = 11}, DS::textSec(), uikit::TextFit::wrapping());
    activityTelemetry_ = new uikit::ToggleSwitch;
    activityTelemetry_->setObjectName(QStringLiteral("settings-activity-telemetry-toggle"));
    // setActivityTelemetryEnabled() ignores a request for the value already in force, so a
    // repeated signal neither stores anything nor causes a redraw.
    connect(activityTelemetry_, &uikit::ToggleSwitch::toggleRequested, this,
            [this](bool enabled) { model_.setActivityTelemetryEnabled(enabled); });
    row->addWidget(privacyDetail_, 1, Qt::AlignVCenter);
    row->addSpacing(12);
    row->addWidget(activityTelemetry_, 0, Qt::AlignVCenter);
    column->addLayout(row);
    return settingsCard(content);
}

QWidget* SettingsPage::supportCard() {
    auto* content = new QWidget;
    auto* column = cardColumn(content, 14);
    column->addWidget(header(Card::support));
    column->addWidget(new uikit::DividerLine);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    supportStatus_ = new uikit::KitLabel(FontToken{.size = 11, .weight = FontToken::Weight::medium}, DS::textSec(),
                                         uikit::TextFit::wrapping());
    supportStatus_->setObjectName(QStringLiteral("settings-support-status"));
    // Before the first attempt to write a mail this label shows the support address itself, so it
    // has to be selectable for copying.
    supportStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    supportButton_ = new SettingsPrimaryButton;
    supportButton_->setObjectName(QStringLiteral("settings-support-contact"));
    row->addWidget(supportStatus_, 1, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addWidget(supportButton_, 0, Qt::AlignVCenter);
    column->addLayout(row);
    return settingsCard(content);
}

QWidget* SettingsPage::appVersionCard() {
    auto* content = new QWidget;
    auto* column = cardColumn(content, 10);
    column->addWidget(header(Card::appVersion));
    appVersion_ = new uikit::KitLabel(FontToken{.size = 13, .weight = FontToken::Weight::semibold}, DS::textPri(),
                                      uikit::TextFit::wrapping());
    appVersion_->setObjectName(QStringLiteral("settings-app-version"));
    appVersion_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(appVersion_);
    return settingsCard(content);
}

// Rewrites the texts and states of the whole page from the model. It runs once at construction and
// again on each model revision, and because it also translates all texts anew, a language change
// needs no path of its own. It must not call the model's setters: they raise the revision and
// would bring control back here.
void SettingsPage::refresh() {
    title_->setPlainText(model_.tr("dcs_settings"));
    setAccessibleName(title_->text());
    for (const auto& [card, header] : headers_) {
        const auto& fields = SettingsPageModel::header(card);
        // The launch-at-login card speaks the stored language.
        const bool stored = card == Card::startup;
        header->setFields({std::string(fields.icon),
                           stored ? model_.trStored(fields.titleKey) : model_.tr(fields.titleKey),
                           stored ? model_.trStored(fields.subtitleKey) : model_.tr(fields.subtitleKey),
                           settingsTintColor(fields.tint)});
    }

    // The labels are the languages' own names and are not translated. The current code from the
    // model marks the selected button.
    std::vector<SettingsChoiceButtons::Choice> languages;
    for (const auto& language : SettingsPageModel::supportedLanguages())
        languages.push_back({std::string(language.code), std::string(language.label)});
    languages_->setChoices(languages, model_.language());
    // The ids have to match the values in the defaults. With no stored theme appTheme() returns
    // "system", which selects the first button.
    themes_->setChoices({{"system", model_.tr("settings.appearance.system")},
                         {"light", model_.tr("settings.appearance.light")},
                         {"dark", model_.tr("settings.appearance.dark")}},
                        model_.appTheme());
    themes_->setAccessibleName(QString::fromStdString(model_.tr("settings.appearance.title")));

    {
        // The switch's signals are held back while the stored value is written, so this update
        // cannot reach the toggle lambda and start a launch-at-login change nobody asked for. The
        // inner scope ends the blocking right after the write.
        const QSignalBlocker blocker(launchAtLogin_);
        launchAtLogin_->setChecked(model_.autoStart());
    }
    // The switch is off limits while a change is running, so a second one cannot be requested
    // before the first has reported back.
    launchAtLogin_->setEnabled(model_.launchAtLoginSwitchEnabled());
    launchAtLoginLabel_->setPlainText(model_.trStored("ui.shared.8185aaf386"));
    launchAtLogin_->setAccessibleName(launchAtLoginLabel_->text());
    launchAtLoginCaption_->setPlainText(model_.trStored("ui.shared.ef80ecf8a0"));
    const auto message = model_.launchAtLoginMessage();
    // The label is hidden when there is no message, so the empty text does not leave an empty row
    // in the card.
    launchAtLoginMessage_->setVisible(message.has_value());
    launchAtLoginMessage_->setPlainText(message.value_or(std::string()));

    {
        // Writing the stored consent must not pass for the user changing it, so signals are
        // blocked here as well.
        const QSignalBlocker blocker(activityTelemetry_);
        activityTelemetry_->setChecked(model_.activityTelemetryEnabled());
    }
    activityTelemetry_->setAccessibleName(QString::fromStdString(model_.tr("settings.privacy.activity.toggle")));
    privacyDetail_->setPlainText(model_.tr("settings.privacy.activity.detail"));

    // With no status yet the label shows the bare address. After an attempt it shows the
    // translated status, and the colour follows from the end of the key:
    // "settings.support.status.failed" turns orange, "settings.support.status.opened" stays grey
    // like other secondary text.
    if (const auto& status = model_.supportStatusKey()) {
        supportStatus_->setPlainText(model_.tr(*status));
        supportStatus_->setColor(endsWith(*status, "failed") ? DS::orange() : DS::textSec());
    } else {
        supportStatus_->setPlainText(std::string(SettingsPageModel::kSupportAddress));
        supportStatus_->setColor(DS::textSec());
    }
    // openSupportEmail() finishes within the call, so this button has no busy state to show.
    supportButton_->setFields({
        .title = model_.tr("settings.support.contact.button"),
        .icon = "envelope.fill",
        .tint = DS::cyan(),
        .isBusy = false,
        .allowsBusyAction = false,
        .isEnabled = true,
        .action = [this] { model_.openSupportEmail(); },
    });

    appVersion_->setPlainText(model_.appVersionText());

    // One snapshot feeds all the fields, so subtitle and busy state belong to the same moment.
    const auto removal = model_.removalCard();
    removalCard_->setFields({
        .icon = removal.icon,
        .title = model_.tr(removal.titleKey),
        .subtitle = model_.tr(removal.subtitleKey),
        .buttonTitle = model_.tr(removal.buttonTitleKey),
        .buttonIcon = removal.buttonIcon,
        .tint = settingsTintColor(removal.tint),
        .isBusy = removal.isBusy,
        .allowsBusyAction = removal.allowsBusyAction,
        .action = [this] { model_.openRemovalRecovery(); },
    });
    // The update card's texts come from the same translations, and a language change raises the
    // page's revision but not necessarily the update's, so the card is redrawn here too.
    refreshUpdateCard();
}

// Runs for the update's own revision and at the end of refresh(). Fields and progress come from
// one card() snapshot, so the button and the progress line cannot disagree.
void SettingsPage::refreshUpdateCard() {
    const auto card = model_.update().card();
    updateCard_->setFields({
        .icon = card.icon,
        .title = model_.tr(card.titleKey),
        .subtitle = model_.tr(card.subtitleKey) + (card.reasonKey ? "\n" + model_.tr(*card.reasonKey) : ""),
        .buttonTitle = model_.tr(card.buttonTitleKey),
        .buttonIcon = card.buttonIcon,
        .tint = settingsTintColor(card.tint),
        .isBusy = card.isBusy,
        .allowsBusyAction = card.allowsBusyAction,
        .action = [this] { model_.update().pressButton(); },
    });
    updateCard_->setProgress(progressLine(card, model_));
}

}  // namespace quillmar::settings
