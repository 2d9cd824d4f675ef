/*
 * Keeps the settings page's state and carries out what the user asks for there. Preferences are
 * read from the defaults on each call instead of being cached, while passing states such as busy
 * flags and status keys are members. Each change ends in changed(), which raises the revision the
 * page redraws on. The two slow operations, the launch-at-login change and the opening of the
 * removal, follow one pattern: set a busy flag, announce it, do the work, and return through the
 * main queue, where alive_ tells whether the model still exists.
 */
#include "Quillmar/Settings/SettingsPageModel.h"

#include <utility>

namespace quillmar::settings {
namespace {

constexpr std::string_view kSystemTheme = "system";

// Replaces the first `pattern` in `text`; whether there was one.
bool replaceFirst(std::string& text, std::string_view pattern, std::string_view replacement) {
    const auto at = text.find(pattern);
    if (at == std::string::npos) return false;
    text.replace(at, pattern.size(), replacement);
    return true;
}

// Turns "%%" into "%" and leaves a lone "%" as it is: "100%%" gives "100%", and "%%%" gives "%%".
// Callers fill in "%s" first, because unescaping earlier would turn an escaped "%%s" into a
// placeholder.
std::string unescapePercent(std::string_view text) {
    std::string result;
    for (std::size_t at = 0; at < text.size(); ++at) {
        result += text[at];
        if (text[at] == '%' && at + 1 < text.size() && text[at + 1] == '%') ++at;
    }
    return result;
}

// Every byte but the unreserved ones is escaped, so a text can never end the query item it
// stands in or add another ("&cc=…").
std::string percentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        // char may be signed, so a UTF-8 byte above 0x7F could be negative and give a negative
        // index into kHex; the unsigned copy keeps both halves between 0 and 15.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            encoded += c;
            continue;
        }
        // The upper four bits give the first digit and the lower four the second. A space (0x20)
        // becomes "%20", a line break (0x0A) "%0A", and a character of several UTF-8 bytes gets
        // one such group for each byte.
        encoded += '%';
        encoded += kHex[byte >> 4];
        encoded += kHex[byte & 0x0F];
    }
    return encoded;
}

using Header = SettingsPageModel::CardHeader;

// The rows stand in the order of the Card enum, because header() uses the enum value as the index:
// Card::startup is 2 and takes the third row. A new card needs its row at the same position;
// nothing checks the index.
constexpr Header kHeaders[] = {
    {"globe", "settings.language.title", "settings.language.subtitle", SettingsTint::blue},
    {"circle.lefthalf.filled", "settings.appearance.title", "settings.appearance.subtitle", SettingsTint::cyan},
    {"power", "settings.startup.title", "settings.startup.description", SettingsTint::cyan},
    {"hand.raised.fill", "settings.privacy.activity.title", "settings.privacy.activity.subtitle", SettingsTint::green},
    {"bubble.left.and.exclamationmark.bubble.right.fill", "settings.support.title", "settings.support.subtitle",
     SettingsTint::cyan},
    {"info.circle", "settings.app_version.title", "settings.app_version.subtitle", SettingsTint::textSec},
};

}  // namespace

// The order here is the order in which the page lists the languages. The views point to string
// literals, so they stay valid for the life of the program.
const std::array<SettingsPageModel::Language, 7>& SettingsPageModel::supportedLanguages() {
    static constexpr std::array<Language, 7> kLanguages{{
        {"en", "English"},
        {"zh-Hans", "简体中文"},
        {"ja", "日本語"},
        {"de", "Deutsch"},
        {"fr", "Français"},
        {"zh-Hant", "繁體中文"},
        {"ko", "한국어"},
    }};
    return kLanguages;
}

const SettingsPageModel::CardHeader& SettingsPageModel::header(Card card) {
    return kHeaders[static_cast<int>(card)];
}

// environment_ is declared before update_, so it is already filled when update_ is made from
// environment_.update; the parameter has been moved from by then. alive_ holds the address of this
// object, which stays right because copying is deleted.
SettingsPageModel::SettingsPageModel(Environment environment)
    : environment_(std::move(environment)),
      update_(environment_.update),
      alive_(std::make_shared<SettingsPageModel*>(this)) {
    // A language change made elsewhere in the app arrives here too, so the page is translated anew
    // whoever made it.
    language_ = environment_.selectedLanguage.subscribe([this](const std::string&) { changed(); });
}

SettingsPageModel::~SettingsPageModel() = default;

std::string SettingsPageModel::tr(std::string_view key) const {
    return environment_.localizer.tr(key, language());
}

std::string SettingsPageModel::storedLanguage() const {
    return environment_.defaults.string(kSelectedLanguageKey).value_or("en");
}

std::string SettingsPageModel::trStored(std::string_view key) const {
    return environment_.localizer.tr(key, storedLanguage());
}

// Asks for the hardware capabilities only if no refresh was ever begun, but checks the update's
// installation state at each showing, as that can change while the page is hidden.
void SettingsPageModel::pageAppeared() {
    auto& capabilities = environment_.capabilities;
    // A store that is loading, has failed or is loaded is left alone.
    if (!capabilities.isLoaded.value() && capabilities.refreshGeneration() == 0) capabilities.refresh();
    update_.refreshUpdateInstallationState();
}

// Does not call changed() itself: the subscription made in the constructor does that when the
// published language changes.
void SettingsPageModel::selectLanguage(std::string_view code) {
    environment_.selectedLanguage.set(std::string(code));
}

std::string SettingsPageModel::appTheme() const {
    return environment_.defaults.string(kAppThemeKey).value_or(std::string(kSystemTheme));
}

// The theme is stored before it is applied, so a callback that reads the defaults finds the new
// value. The callback may be unset, and calling an empty std::function would throw.
void SettingsPageModel::setAppTheme(const std::string& appTheme) {
    environment_.defaults.setString(kAppThemeKey, appTheme);
    if (environment_.applyAppTheme) environment_.applyAppTheme(appTheme);
    changed();
}

bool SettingsPageModel::autoStart() const {
    return environment_.defaults.boolean(kAutoStartKey).value_or(false);
}

bool SettingsPageModel::launchAtLoginSwitchEnabled() const {
    return !updatingAutoStart_ && environment_.launchAtLogin.isCanonicalProductionBundle();
}

// The wrong install location comes before any error of an earlier change, since the switch is
// disabled in that case anyway. Both texts are in the stored language, like the rest of that card.
std::optional<std::string> SettingsPageModel::launchAtLoginMessage() const {
    if (!environment_.launchAtLogin.isCanonicalProductionBundle())
        return notInstalledText(environment_.localizer, storedLanguage());
    return autoStartError_;
}

std::string SettingsPageModel::notInstalledText(const l10n::Localizer& localizer, const std::string& lang) {
    std::string text = localizer.tr("settings.startup.install_required", lang);
    replaceFirst(text, "%s", kCanonicalBundlePath);
    return unescapePercent(text);
}

// Starts the change on the work queue and takes the result back on the main queue. A call during a
// running change is dropped. It does not write the preference itself; the page reads autoStart()
// again once the result is in.
void SettingsPageModel::setAutoStart(bool enabled) {
    if (updatingAutoStart_) return;
    updatingAutoStart_ = true;
    autoStartError_.reset();
    // Announced before the work starts, so the page disables the switch and removes the old error
    // at once.
    changed();
    // The work may outlast the page, so it gets a weak reference and pointers to the services
    // instead of `this`. Those services must live until the queued work is done.
    std::weak_ptr<SettingsPageModel*> alive = alive_;
    platform::DispatchQueue* mainQueue = &environment_.mainQueue;
    SettingsLaunchAtLogin* launchAtLogin = &environment_.launchAtLogin;
    // The language is read here, on the main queue, and travels along as a copy, so the work queue
    // does not touch the defaults for it.
    environment_.workQueue.async([alive, mainQueue, launchAtLogin, enabled, lang = storedLanguage()] {
        auto failure = launchAtLogin->setEnabled(enabled, lang);
        mainQueue->async([alive, failure = std::move(failure)] {
            // The check runs on the main queue, where the model is also used, so the model cannot
            // go away between lock() and the last line.
            const auto model = alive.lock();
            if (!model) return;
            SettingsPageModel& page = **model;
            page.updatingAutoStart_ = false;
            page.autoStartError_ = failure;
            page.changed();
        });
    });
}

bool SettingsPageModel::activityTelemetryEnabled() const {
    return environment_.defaults.boolean(kActivityTelemetryKey).value_or(false);
}

// No stored value counts as false, so switching off what was never switched on stores nothing and
// does not call the collection switch.
void SettingsPageModel::setActivityTelemetryEnabled(bool enabled) {
    if (enabled == activityTelemetryEnabled()) return;
    environment_.defaults.setBoolean(kActivityTelemetryKey, enabled);
    if (environment_.setActivityCollectionEnabled) environment_.setActivityCollectionEnabled(enabled);
    changed();
}

// The second replacement finds the system's version a place only after the first "%s" is used up:
// "App %s, system %s" with "v1.4" and "15.0" becomes "App v1.4, system 15.0". A body with a single
// "%s" gets the app version alone.
std::string SettingsPageModel::supportMailBody(std::string body, const std::string& appVersionText,
                                               const std::string& systemVersion) {
    if (replaceFirst(body, "%s", appVersionText)) replaceFirst(body, "%s", systemVersion);
    return unescapePercent(body);
}

std::string SettingsPageModel::supportMailURL(const std::string& subject, const std::string& body) {
    return "mailto:" + std::string(kSupportAddress) + "?subject=" + percentEncoded(subject) +
           "&body=" + percentEncoded(body);
}

// Fills in the translated subject and body and hands the mailto URL to the desktop. Both version
// callbacks may be unset, which gives an empty system version and "-" for the app's numbers.
void SettingsPageModel::openSupportEmail() {
    const std::string systemVersion =
        environment_.operatingSystemVersion ? environment_.operatingSystemVersion() : std::string();
    // The version in the mail stays in the one form whoever answers it reads.
    const std::string body = supportMailBody(
        tr("settings.support.contact.body"),
        appVersionText(environment_.appVersion ? environment_.appVersion() : AppVersionKeys{}), systemVersion);
    const std::string url = supportMailURL(tr("settings.support.contact.subject"), body);
    if (environment_.desktop.openURL(url)) {
        supportStatusKey_ = "settings.support.status.opened";
        return changed();
    }
    // When no mail could be opened, the address goes to the clipboard so the user can still write
    // by hand. It replaces what was there, so it happens only in this case.
    environment_.desktop.setPasteboardText(std::string(kSupportAddress));
    supportStatusKey_ = "settings.support.status.failed";
    changed();
}

std::string SettingsPageModel::formatted(std::string text, const std::string& value) {
    replaceFirst(text, "%s", value);
    return unescapePercent(text);
}

// The inner call fills the first "%s" and leaves the second for the outer one: "%s (build %s)"
// with 1.4 and 92 becomes "1.4 (build %s)" and then "1.4 (build 92)". A missing number shows as
// "-".
std::string SettingsPageModel::appVersionText() const {
    const auto keys = environment_.appVersion ? environment_.appVersion() : AppVersionKeys{};
    // "build" is a word of the window's language.
    return formatted(formatted(tr("settings.app_version.value"), keys.shortVersion.value_or("-")),
                     keys.bundleVersion.value_or("-"));
}

// The untranslated form used in the support mail, for example "v1.4 · build 92".
std::string SettingsPageModel::appVersionText(const AppVersionKeys& keys) {
    return "v" + keys.shortVersion.value_or("-") + " \u00B7 build " + keys.bundleVersion.value_or("-");
}

SettingsActionCardContent SettingsPageModel::removalCard() const {
    SettingsActionCardContent content;
    content.icon = "trash.fill";
    content.titleKey = "settings.removal.title";
    // The subtitle doubles as the status line: once a removal has been tried, its latest status
    // replaces the usual description for as long as the model lives.
    content.subtitleKey = removalStatusKey_.value_or("settings.removal.subtitle");
    content.buttonTitleKey = "settings.removal.button";
    content.buttonIcon = "arrow.up.forward.app.fill";
    content.tint = SettingsTint::orange;
    content.isBusy = isOpeningRemovalRecovery_;
    content.allowsBusyAction = false;
    return content;
}

// Opens the separate recovery app and reports each stage through the card's subtitle. If it is not
// installed the method only sets that status; the busy flag stays clear, so the user can try
// again.
void SettingsPageModel::openRemovalRecovery() {
    if (isOpeningRemovalRecovery_) return;
    if (!environment_.update.recovery.isInstalled()) {
        removalStatusKey_ = "settings.removal.missing";
        return changed();
    }
    isOpeningRemovalRecovery_ = true;
    removalStatusKey_ = "settings.removal.opening";
    changed();
    std::weak_ptr<SettingsPageModel*> alive = alive_;
    platform::DispatchQueue* mainQueue = &environment_.mainQueue;
    // The callback goes through the main queue before it touches the model, so it does not matter
    // on which thread it is called. The flag is cleared on success and failure alike, which makes
    // the button usable again.
    environment_.update.recovery.open([alive, mainQueue](bool opened) {
        mainQueue->async([alive, opened] {
            const auto model = alive.lock();
            if (!model) return;
            SettingsPageModel& page = **model;
            page.isOpeningRemovalRecovery_ = false;
            page.removalStatusKey_ = opened ? "settings.removal.opened" : "settings.removal.failed";
            page.changed();
        });
    });
}

}  // namespace quillmar::settings
