/*
 * Switches the file manager's display preferences and carries out its small actions: a new file, a
 * copied path, a terminal in a folder. A feature ID is looked up in one table for its text name
 * and in a switch for its preference key and domain. A switchable feature then goes through
 * writePreference, which stores, synchronizes, reads back and, on a mismatch, puts the old value
 * back. The path bar may also be changed in a live window first, with the preference written after
 * it. Refusals and failures leave as UtilityInputFinderError, most often carrying a journal text
 * and a separate text for the user.
 */
#include "Quillmar/Utilities/Conveniences/FinderPreferenceController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <utility>

#include "Quillmar/Utilities/Conveniences/FinderFileOperations.h"
#include "shared/Text/AsciiText.h"

namespace quillmar::utilities::conveniences {

namespace {

using ID = UtilityInputFinderFeatureID;

// The one table behind rawValue, finderFeatureID and allFinderFeatureIDs, so a new enumerator
// needs a row here. The count must equal the number of rows: with a larger count the spare pairs
// hold a null name, which finderFeatureID would compare against.
const std::array<std::pair<ID, const char*>, 28> kRawValues{{
    {ID::mouseNavigation, "mouse-navigation"},
    {ID::smooth, "mouse-smooth"},
    {ID::reverse, "mouse-reverse"},
    {ID::horizontalReverse, "mouse-horizontal-reverse"},
    {ID::trackpadIgnore, "mouse-trackpad-ignore"},
    {ID::pointer, "mouse-pointer"},
    {ID::keyboardClean, "keyboard-clean"},
    {ID::languageKey, "keyboard-language-key"},
    {ID::modifiers, "keyboard-modifiers"},
    {ID::appLanguage, "keyboard-app-language"},
    {ID::homeEnd, "keyboard-home-end"},
    {ID::repeat, "keyboard-repeat"},
    {ID::pressHold, "keyboard-press-hold"},
    {ID::shortcutInspector, "keyboard-shortcut-inspector"},
    {ID::finderNewFile, "finder-new-file"},
    {ID::copyPath, "finder-copy-path"},
    {ID::openTerminal, "finder-open-terminal"},
    {ID::hidden, "finder-hidden"},
    {ID::pathBar, "finder-path-bar"},
    {ID::statusBar, "finder-status-bar"},
    {ID::extensions, "finder-extensions"},
    {ID::deleteItems, "finder-delete"},
    {ID::commandTOpensWindow, "finder-command-t-window"},
    {ID::transferSpeed, "finder-transfer-speed"},
    {ID::windowSwitcher, "finder-window-switcher"},
    {ID::quicklookFolder, "finder-quicklook-folder"},
    {ID::quicklookMarkdown, "finder-quicklook-markdown"},
    {ID::quicklookCode, "finder-quicklook-code"},
}};

// Supplies the journal wording for features that finderPreference gives no key. The default branch
// also takes in features served by other methods here, such as finderNewFile, so reaching it means
// only that the feature is not a switchable preference.
std::string unsupportedReason(ID feature) {
    switch (feature) {
        case ID::mouseNavigation:
        case ID::keyboardClean:
        case ID::appLanguage:
        case ID::homeEnd:
        case ID::windowSwitcher:
            return "Accessibility is available, but no system-wide event hook is installed for this feature.";
        case ID::smooth:
        case ID::reverse:
        case ID::horizontalReverse:
        case ID::trackpadIgnore:
        case ID::pointer:
            return "This desktop offers no stable setting for this system-wide pointer behaviour.";
        case ID::languageKey:
        case ID::modifiers:
            return "Changing the system keyboard modifier contract is not exposed as a stable public API.";
        case ID::shortcutInspector:
            return "This desktop does not expose other apps' registered shortcuts for reliable inspection.";
        case ID::quicklookFolder:
        case ID::quicklookMarkdown:
        case ID::quicklookCode:
            return "This requires a separately signed Quick Look extension target and installed-runtime verification.";
        default:
            return "This feature has no safe native backend.";
    }
}

// Doubles as the test for whether a feature is a display preference: nullopt makes
// setFinderPreference throw and preferenceShown answer false. The extensions switch is the one
// kept in the global domain; the other three belong to the file manager's own.
std::optional<std::pair<std::string, std::string>> finderPreference(ID feature) {
    switch (feature) {
        case ID::hidden:
            return std::pair<std::string, std::string>{"AppleShowAllFiles", FinderPreferenceController::finderDomain};
        case ID::pathBar:
            return std::pair<std::string, std::string>{"ShowPathbar", FinderPreferenceController::finderDomain};
        case ID::statusBar:
            return std::pair<std::string, std::string>{"ShowStatusBar", FinderPreferenceController::finderDomain};
        case ID::extensions:
            return std::pair<std::string, std::string>{"AppleShowAllExtensions",
                                                       FinderPreferenceController::globalDomain};
        default:
            return std::nullopt;
    }
}

// Compares by meaning because a store may hand back a boolean as a number: true equals 1 and 1.0,
// and false equals 0. Strings must match exactly, and other pairings count as different, so true
// does not equal the string "1".
bool preferencesEqual(const nlohmann::json& a, const nlohmann::json& b) {
    const auto number = [](const nlohmann::json& v) { return v.is_number() || v.is_boolean(); };
    if (number(a) && number(b)) {
        const auto asDouble = [](const nlohmann::json& v) {
            return v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>();
        };
        return asDouble(a) == asDouble(b);
    }
    return a.is_string() && b.is_string() && a == b;
}

using workbench::UtilityWorkbenchText;

// A failure in English for the journal, shown through its language pack key.
UtilityInputFinderError failure(UtilityInputFinderError::Kind kind, std::string english, std::string_view key) {
    // The English text stays in the error's description, while the key supplies the wording set as
    // its shown text.
    return UtilityInputFinderError::failed(kind, {std::move(english), UtilityWorkbenchText::key(key)});
}

// One of the interface's Korean source texts: the language pack words it in every language.
UtilityInputFinderError sourceTextFailure(const std::string& text) {
    // The same string serves twice, as the description and as the lookup key, so changing a
    // character of it at a call site also changes which language pack entry is looked up.
    return UtilityInputFinderError::failed(UtilityInputFinderError::Kind::operationFailed,
                                           {text, UtilityWorkbenchText::key(text)});
}

}  // namespace

// Built on the first call and kept for the life of the program, so callers may hold the reference.
// The order is that of the table rows.
const std::vector<UtilityInputFinderFeatureID>& allFinderFeatureIDs() {
    static const std::vector<ID> all = [] {
        std::vector<ID> ids;
        for (const auto& [id, raw] : kRawValues) ids.push_back(id);
        return ids;
    }();
    return all;
}

// Searches the table row by row and returns an empty string for a value without a row, such as an
// integer cast to the enum.
std::string rawValue(UtilityInputFinderFeatureID feature) {
    for (const auto& [id, raw] : kRawValues) {
        if (id == feature) return raw;
    }
    return {};
}

// The reverse of rawValue. The match is exact and case-sensitive: "finder-hidden" gives hidden,
// while "Finder-Hidden" or an empty string gives nullopt.
std::optional<UtilityInputFinderFeatureID> finderFeatureID(const std::string& text) {
    for (const auto& [id, raw] : kRawValues) {
        if (text == raw) return id;
    }
    return std::nullopt;
}

// Prefixes the reason with the feature's name, as in "mouse-smooth: This desktop offers no stable
// setting...". No shown text is set on this path, unlike in the overload that takes a
// FinderReason.
UtilityInputFinderError UtilityInputFinderError::unsupported(UtilityInputFinderFeatureID feature,
                                                             const std::string& reason) {
    return {Kind::unsupported, rawValue(feature) + ": " + reason};
}

// Only the journal description gets the feature name in front; the user's text is passed on
// unchanged.
UtilityInputFinderError UtilityInputFinderError::unsupported(UtilityInputFinderFeatureID feature,
                                                             const FinderReason& reason) {
    return failed(Kind::unsupported, {rawValue(feature) + ": " + reason.description, reason.shown});
}

UtilityInputFinderError UtilityInputFinderError::failed(Kind kind, const FinderReason& reason) {
    UtilityInputFinderError error(kind, reason.description);
    error.setShownText(reason.shown);
    return error;
}

// Each function holds its own copy of the store selector, which refers to both stores by
// reference, so the stores must outlive the transport and its copies. A domain other than the
// global one goes to the file manager's store. The functions unavailableReason and target stay
// unset, which the controller reads as nothing to report.
FinderPreferenceController::PreferenceTransport FinderPreferenceController::PreferenceTransport::over(
    platform::DefaultsStore& finder, platform::DefaultsStore& global) {
    const auto store = [&finder, &global](const std::string& domain) -> platform::DefaultsStore& {
        return domain == globalDomain ? global : finder;
    };
    PreferenceTransport transport;
    transport.copyValue = [store](const std::string& key, const std::string& domain) {
        return store(domain).value(key);
    };
    transport.setValue = [store](const std::optional<nlohmann::json>& value, const std::string& key,
                                 const std::string& domain) {
        // An empty value means the key should not exist, so it is removed. This lets a rollback
        // return to the state where nothing was stored.
        if (value) {
            store(domain).setValue(key, *value);
        } else {
            store(domain).remove(key);
        }
    };
    transport.synchronize = [store](const std::string& domain) { return store(domain).lastError().empty(); };
    return transport;
}

// The window surface is kept by reference and must outlive the controller; the transport, terminal
// path and spawn function are owned. Passing another spawn function replaces how the terminal is
// started.
FinderPreferenceController::FinderPreferenceController(
    PreferenceTransport preferences, FinderWindowSurface& window, std::string terminal,
    std::function<platform::SpawnResult(const platform::SpawnRequest&)> spawn)
    : preferences_(std::move(preferences)), window_(window), terminal_(std::move(terminal)), spawn_(std::move(spawn)) {}

// Both refusals come before the first write, so an unsupported or unreachable preference leaves
// the store untouched. For example, hidden with true writes true to AppleShowAllFiles in the file
// manager's domain, while smooth throws with its reason.
void FinderPreferenceController::setFinderPreference(UtilityInputFinderFeatureID feature, bool enabled) {
    const auto preference = finderPreference(feature);
    if (!preference) throw UtilityInputFinderError::unsupported(feature, unsupportedReason(feature));
    if (auto reason = preferenceUnavailableReason(feature))
        throw UtilityInputFinderError::unsupported(feature, *reason);
    writePreference(enabled, preference->first, preference->second);
}

// Nothing is returned both when the preference can be reached and when the feature has no
// preference at all, so an empty answer alone does not prove that setFinderPreference will accept
// the feature.
std::optional<FinderReason> FinderPreferenceController::preferenceUnavailableReason(
    UtilityInputFinderFeatureID feature) {
    const auto preference = finderPreference(feature);
    if (!preference || !preferences_.unavailableReason) return std::nullopt;
    return preferences_.unavailableReason(preference->first, preference->second);
}

std::optional<FinderReason> FinderPreferenceController::preferenceTarget() {
    return preferences_.target ? preferences_.target() : std::nullopt;
}

// Reads the same key and domain that setFinderPreference writes, without first asking whether the
// preference is available.
bool FinderPreferenceController::preferenceShown(UtilityInputFinderFeatureID feature) {
    const auto preference = finderPreference(feature);
    if (!preference) return false;
    const auto value = preferences_.copyValue(preference->first, preference->second);
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    return false;
}

// The old value must be read before the write, since it is all the rollback has to go on. Success
// needs both a clean synchronize and a read-back equal to the new value. If nothing was stored and
// writing true reads back false, the key is removed again and preferenceWriteFailed is thrown;
// preferenceRollbackFailed is thrown instead when the old state cannot be confirmed.
void FinderPreferenceController::writePreference(const nlohmann::json& value, const std::string& key,
                                                 const std::string& domain) {
    const auto previous = preferences_.copyValue(key, domain);
    preferences_.setValue(value, key, domain);
    if (preferences_.synchronize(domain)) {
        const auto readBack = preferences_.copyValue(key, domain);
        if (readBack && preferencesEqual(*readBack, value)) return;
    }
    if (restorePreference(previous, key, domain)) {
        throw UtilityInputFinderError::failed(
            UtilityInputFinderError::Kind::preferenceWriteFailed,
            {"The file manager's settings did not confirm the " + key + " preference change.",
             UtilityWorkbenchText::filled(UtilityWorkbenchText::key("convenience.finder_preference.not_confirmed"),
                                          {key})});
    }
    throw UtilityInputFinderError::failed(
        UtilityInputFinderError::Kind::preferenceRollbackFailed,
        {"The file manager's previous " + key + " settings could not be restored.",
         UtilityWorkbenchText::filled(UtilityWorkbenchText::key("convenience.finder_preference.not_restored"), {key})});
}

// Checks the rollback as strictly as the write: after synchronizing, a former value must read back
// equal, and a formerly absent key must be absent again. The result decides which of
// writePreference's two errors is thrown.
bool FinderPreferenceController::restorePreference(const std::optional<nlohmann::json>& previous,
                                                   const std::string& key, const std::string& domain) {
    preferences_.setValue(previous, key, domain);
    if (!preferences_.synchronize(domain)) return false;
    const auto now = preferences_.copyValue(key, domain);
    if (!previous) return !now;
    return now && preferencesEqual(*now, *previous);
}

std::optional<nlohmann::json> FinderPreferenceController::copyPreferenceValue(const std::string& key,
                                                                              const std::string& domain) {
    return preferences_.copyValue(key, domain);
}

// With live windows the answer is empty, because whether the menu can be used only shows when
// setLiveFinderPathBar tries it.
std::optional<UtilityWorkbenchText> FinderPreferenceController::pathBarUnavailableReason() {
    if (!window_.preferenceOnly()) return std::nullopt;
    const auto reason = preferenceUnavailableReason(ID::pathBar);
    return reason ? std::optional(reason->shown) : std::nullopt;
}

bool FinderPreferenceController::setLiveFinderPathBar(bool enabled) {
    // A desktop file manager's windows cannot be reached from here, but its preference can: it
    // is written directly (its new windows follow it), or the preference says why it cannot be.
    if (window_.preferenceOnly()) {
        setFinderPreference(ID::pathBar, enabled);
        return enabled;
    }
    if (!window_.reachable()) {
        throw sourceTextFailure("Finder 창을 열고 손쉬운 사용 권한을 확인해 주세요.");
    }
    const auto visible = window_.pathBarVisible();
    if (!visible) throw sourceTextFailure("Finder 창을 연 뒤 다시 변경해 주세요.");
    // The same menu item is pressed to show and to hide the bar, so it is pressed only when the
    // current state differs; pressing it with the bar already as wanted would flip it the wrong
    // way.
    if (*visible != enabled) {
        const auto code = window_.pressPathBarMenuItem();
        // An empty result means no menu item was found, while a non-zero code means the press
        // itself failed. The code goes into the message.
        if (!code) throw sourceTextFailure("Finder 경로 막대 메뉴를 찾지 못했습니다.");
        if (*code != 0) {
            const std::string number = std::to_string(*code);
            throw UtilityInputFinderError::failed(
                UtilityInputFinderError::Kind::operationFailed,
                {"Finder 메뉴 실행 실패 (" + number + ")",
                 UtilityWorkbenchText::filled(UtilityWorkbenchText::key("Finder 메뉴 실행 실패 (%s)"), {number})});
        }
        // A successful press is not proof, so the bar is read again. An unreadable state compares
        // unequal to both true and false and therefore counts as a failure too.
        if (window_.pathBarVisible() != enabled)
            throw sourceTextFailure("Finder 경로 막대의 실제 표시 상태를 변경하지 못했습니다.");
    }
    // Written last, so a failure in the window steps leaves the stored preference as it was.
    setFinderPreference(ID::pathBar, enabled);
    return enabled;
}

std::filesystem::path FinderPreferenceController::createNewFile(const std::filesystem::path& folder,
                                                                const std::string& preferredName) {
    using Kind = UtilityInputFinderError::Kind;
    struct stat folderInfo {};
    // A relative folder would depend on the process's working directory, so it is refused. stat
    // follows links, so a link to a folder is accepted. Write permission is not tested here; its
    // lack shows when open fails.
    if (!folder.is_absolute() || ::stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) {
        throw failure(UtilityInputFinderError::Kind::invalidDirectory, "A writable folder is required.",
                      "convenience.finder_new_file.no_folder");
    }
    // Cleaned in order: trim, turn slashes into dashes so the name cannot lead into another
    // folder, then fall back to untitled.txt for what cannot be used. "a/b.txt" becomes "a-b.txt",
    // while a name containing a NUL is dropped whole, since open would stop reading at it.
    std::string name = shared::asciiTrimmed(preferredName);
    for (char& c : name) {
        if (c == '/') c = '-';
    }
    if (name.find('\0') != std::string::npos) name.clear();
    if (name.empty() || name == "." || name == "..") name = "untitled.txt";
    const std::filesystem::path namePath(name);
    // Split so that a number goes before the last extension: "untitled.txt" gives "untitled 2.txt"
    // and "archive.tar.gz" gives "archive.tar 2.gz". A name like ".profile" has no extension by
    // this rule and becomes ".profile 2".
    const std::string extension = namePath.extension().string();  // with its dot
    const std::string base = extension.empty() ? name : namePath.stem().string();

    std::filesystem::path candidate = folder / name;
    // O_EXCL makes the existence check and the creation one step, so a file made by another
    // process in between is never opened or overwritten. Permissions are 0666 less the process's
    // umask.
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    for (long long number = 2; fd < 0; ++number) {
        // Only a taken name is worth another number; errors such as a denied folder or an overlong
        // name end the search. errno still belongs to the last open, so no other call may be put
        // between the two.
        if (errno != EEXIST)
            throw failure(Kind::operationFailed, "The new file could not be created.",
                          "convenience.finder_new_file.not_created");
        // Stops before the loop's increment could overflow the signed counter.
        if (number == LLONG_MAX)
            throw failure(Kind::operationFailed, "No available file name remains.",
                          "convenience.finder_new_file.no_name");
        candidate = folder / (base + " " + std::to_string(number) + extension);
        fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    // Taken from the descriptor, so it describes the file just created whatever its name points to
    // by now. Both results are collected before throwing, so the descriptor is closed on the
    // failure path as well.
    struct stat opened {};
    const bool statted = ::fstat(fd, &opened) == 0;
    const bool closed = ::close(fd) == 0;
    if (!statted || !closed || !S_ISREG(opened.st_mode)) {
        throw failure(Kind::operationFailed,
                      "The new file was created, but the file system could not safely confirm it.",
                      "convenience.finder_new_file.not_confirmed");
    }
    struct stat named {};
    // Confirms that the name still leads to the created file by matching device and inode. lstat
    // does not follow links, so a symbolic link put in the file's place fails the regular-file
    // test.
    if (::lstat(candidate.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino) {
        throw failure(Kind::operationFailed, "The new file changed before the file system could confirm it.",
                      "convenience.finder_new_file.changed");
    }
    return candidate;
}

std::string FinderPreferenceController::copyPath(const std::filesystem::path& item) {
    if (!item.is_absolute())
        throw failure(UtilityInputFinderError::Kind::operationFailed, "Only local file paths can be copied.",
                      "convenience.finder_copy_path.not_local");
    // Strips repeated slashes too, so "/home/docs//" becomes "/home/docs"; the length test keeps
    // the root "/" from becoming empty.
    std::string path = item.string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

void FinderPreferenceController::openTerminal(const std::filesystem::path& item) {
    const std::string text = item.string();
    // A chosen folder is opened itself (a chooser names it without a trailing slash); a file
    // opens its own folder.
    std::error_code unreadable;
    // A trailing slash settles it without touching the disk. Otherwise the error-code overload is
    // used, so an item that is missing or cannot be examined does not throw but is treated as a
    // file, and its parent folder is opened.
    const bool isFolder = (!text.empty() && text.back() == '/') || std::filesystem::is_directory(item, unreadable);
    const std::filesystem::path folder = isFolder ? item : item.parent_path();
    platform::SpawnRequest request;
    request.executable = terminal_;
    // The first argument is the program's own name by convention. The folder travels only as the
    // working directory, so spaces or quotes in its path need no escaping.
    request.arguments = {terminal_};
    request.workingDirectory = folder.string();
    request.group = platform::SpawnRequest::Group::ownSession;
    request.otherDescriptors = platform::SpawnRequest::OtherDescriptors::closed;
    request.orphaned = true;
    const auto result = spawn_(request);
    if (!result.ok()) {
        // The system's own words for why, after ours.
        const std::string why = std::error_code(result.errorNumber, std::generic_category()).message();
        throw UtilityInputFinderError::failed(
            UtilityInputFinderError::Kind::operationFailed,
            {why,
             UtilityWorkbenchText::filled(UtilityWorkbenchText::key("convenience.finder_terminal.not_opened"), {why})});
    }
}

}  // namespace quillmar::utilities::conveniences
