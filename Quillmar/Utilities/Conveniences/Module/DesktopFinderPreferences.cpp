/*
 * Maps the preference keys and the style sheet the conveniences know onto the desktop's own file
 * manager and browser. Requests arrive through the callbacks that transport() builds, are
 * translated from key to preference name and passed to the file manager's preferences; refusals
 * travel back as an English text paired with a language pack text. The style sheet half keeps two
 * things in step, a file in the browser's data folder and the setting that makes the browser read
 * it, and unavailableReason() is asked before either is touched. A mark file beside the journal
 * remembers across runs that the folder was made here, so that it can go again later.
 */
#include "Quillmar/Utilities/Conveniences/Module/DesktopFinderPreferences.h"

#include "platform/core/AtomicFile.h"

namespace quillmar::utilities::conveniences {

namespace {

using workbench::UtilityWorkbenchText;

// The file managers' notes the cards word, by preference; any other says only that there is no
// such setting.
struct NoteKey {
    const char* preference;
    platform::FileManagerNote note;
    const char* key;
};
// A row matches on note and preference together. "status-bar" with alwaysShown finds no row, for
// example, and gets the general not_kept wording.
constexpr NoteKey kNoteKeys[] = {
    {"path-bar", platform::FileManagerNote::alwaysShown, "convenience.finder_preference.always_shown.path_bar"},
    {"extensions", platform::FileManagerNote::alwaysShown, "convenience.finder_preference.always_shown.extensions"},
    {"status-bar", platform::FileManagerNote::absent, "convenience.finder_preference.absent.status_bar"},
};

// The switch has no default, so a compiler can point out an enumerator added later; until it has a
// case, it reads as a missing key through the last return.
const char* settingProblemKey(platform::DesktopSettingProblem problem) {
    switch (problem) {
        case platform::DesktopSettingProblem::schemaMissing:
            return "convenience.finder_preference.setting_not_installed";
        case platform::DesktopSettingProblem::keyMissing:
            return "convenience.finder_preference.setting_missing";
        case platform::DesktopSettingProblem::notBoolean:
            return "convenience.finder_preference.setting_not_switch";
        case platform::DesktopSettingProblem::noPlace:
            return "convenience.finder_preference.setting_no_place";
    }
    return "convenience.finder_preference.setting_missing";
}

}  // namespace

// Pairs the problem's own English text with a language pack text filled with the manager's name.
// Three kinds return from inside the switch; Kind::setting breaks out to the last return, which
// fills in two values, the manager first and the setting's key second, so the pack's texts must
// take them in that order.
conveniences::FinderReason fileManagerProblemReason(const platform::FileManagerPreferenceProblem& problem) {
    using Kind = platform::FileManagerPreferenceProblem::Kind;
    // Names of programs and settings read the same in every language.
    const UtilityWorkbenchText manager(problem.manager);
    switch (problem.kind) {
        case Kind::noFileManager:
            return {problem.text(), UtilityWorkbenchText::key("convenience.finder_preference.no_file_manager")};
        case Kind::notKept:
            for (const auto& entry : kNoteKeys) {
                if (problem.note == entry.note && problem.preference == entry.preference)
                    return {problem.text(),
                            UtilityWorkbenchText::filled(UtilityWorkbenchText::key(entry.key), {manager})};
            }
            return {problem.text(),
                    UtilityWorkbenchText::filled(UtilityWorkbenchText::key("convenience.finder_preference.not_kept"),
                                                 {manager})};
        case Kind::elsewhere:
            return {problem.text(),
                    UtilityWorkbenchText::filled(UtilityWorkbenchText::key("convenience.finder_preference.elsewhere"),
                                                 {manager})};
        case Kind::setting:
            break;
    }
    return {problem.text(), UtilityWorkbenchText::filled(UtilityWorkbenchText::key(settingProblemKey(problem.setting)),
                                                         {manager, UtilityWorkbenchText(problem.key)})};
}

// Builds both texts from one table row, so the English and the translated reason cannot name
// different causes. A manager named Files chosen by runningWindow gives "Changes the preferences
// of Files: its windows are open."
conveniences::FinderReason fileManagerChoiceReason(const platform::ChosenFileManager& chosen) {
    using By = platform::FileManagerChosenBy;
    struct Why {
        By by;
        const char* english;
        const char* key;
    };
    static constexpr Why kWhy[] = {
        {By::folderHandler, "it opens folders on this desktop", "convenience.finder_preference.target.folder_handler"},
        {By::runningWindow, "its windows are open", "convenience.finder_preference.target.running_window"},
        {By::sessionDesktop, "it is this desktop's file manager", "convenience.finder_preference.target.desktop"},
        {By::installedSchema, "nothing says which file manager this desktop uses and its settings are installed",
         "convenience.finder_preference.target.installed"},
    };
    // Starting at the first row keeps the pointer valid for a value the table does not list, which
    // then reads as folderHandler.
    const auto* why = &kWhy[0];
    for (const auto& entry : kWhy)
        if (entry.by == chosen.by) why = &entry;
    const std::string& name = chosen.manager.name;
    return {"Changes the preferences of " + name + ": " + why->english + ".",
            UtilityWorkbenchText::filled(UtilityWorkbenchText::key(why->key), {UtilityWorkbenchText(name)})};
}

// The match is exact and minds letter case. An unknown key makes reads and writes in the transport
// do nothing, while its unavailableReason puts the refusal into words.
std::optional<std::string> desktopPreferenceName(const std::string& key) {
    if (key == "AppleShowAllFiles") return "hidden-files";
    if (key == "ShowPathbar") return "path-bar";
    if (key == "ShowStatusBar") return "status-bar";
    if (key == "AppleShowAllExtensions") return "extensions";
    return std::nullopt;
}

// preferences_ is built over settings_, so settings_ has to stay declared before it in the class.
DesktopFinderPreferences::DesktopFinderPreferences(const std::filesystem::path& journal,
                                                   std::vector<platform::DesktopFileManager> managers,
                                                   std::function<platform::FileManagerSession()> session)
    : settings_(journal), preferences_(settings_, std::move(managers), std::move(session)) {}

// The callbacks hold a bare this, so the object must also stay at its address while a transport
// made from it is in use. Their unnamed second argument is ignored: a preference is found by its
// key alone.
conveniences::FinderPreferenceController::PreferenceTransport DesktopFinderPreferences::transport() {
    conveniences::FinderPreferenceController::PreferenceTransport transport;
    // Nothing comes back both for an unknown key and for a value that could not be read;
    // unavailableReason tells the two apart.
    transport.copyValue = [this](const std::string& key, const std::string&) -> std::optional<nlohmann::json> {
        const auto name = desktopPreferenceName(key);
        if (!name) return std::nullopt;
        const auto value = preferences_.read(*name);
        if (!value) return std::nullopt;
        return nlohmann::json(*value);
    };
    // Only whole Boolean values are written; a removal (a rollback to a value that was never set)
    // leaves the key as it is, and the read-back then tells.
    transport.setValue = [this](const std::optional<nlohmann::json>& value, const std::string& key,
                                const std::string&) {
        const auto name = desktopPreferenceName(key);
        if (!name || !value) return;
        // Besides a Boolean, a number is taken as a switch: 1 writes true and 0 writes false. A
        // string, an array or a JSON null matches neither branch and writes nothing.
        if (value->is_boolean())
            preferences_.write(*name, value->get<bool>());
        else if (value->is_number())
            preferences_.write(*name, value->get<double>() != 0);
    };
    // Nothing is held back for a later flush, since setValue has already handed its value on, so
    // there is only success to report.
    transport.synchronize = [](const std::string&) { return true; };
    transport.target = [this]() -> std::optional<conveniences::FinderReason> {
        const auto chosen = preferences_.chosen();
        if (!chosen) return std::nullopt;
        return fileManagerChoiceReason(*chosen);
    };
    // The name is checked first because problem() needs a desktop preference name; nothing
    // returned means the preference can be used.
    transport.unavailableReason = [this](const std::string& key,
                                         const std::string&) -> std::optional<conveniences::FinderReason> {
        const auto name = desktopPreferenceName(key);
        if (!name)
            return conveniences::FinderReason{
                "The desktop's file manager has no such preference.",
                workbench::UtilityWorkbenchText::key("convenience.finder_preference.no_such_preference")};
        const auto problem = preferences_.problem(*name);
        if (!problem) return std::nullopt;
        return fileManagerProblemReason(*problem);
    };
    return transport;
}

// folder_ takes its copy of dataFolder before dataFolder_ moves from it, which holds only while
// the class declares them in this order. For a journal at /state/journal the mark becomes
// /state/browser-folder-made.
DesktopBrowserStyleSheet::DesktopBrowserStyleSheet(const std::filesystem::path& journal,
                                                   std::filesystem::path dataFolder)
    : settings_(journal),
      folder_(dataFolder, "user-stylesheet.css"),
      dataFolder_(std::move(dataFolder)),
      madeFolderMark_(journal.parent_path() / "browser-folder-made") {}

// An existing folder needs no mark, and a failed look counts as a refusal, because it leaves open
// whose folder it is. The mark is written before the folder exists: if the program stops in
// between, removeMadeFolder() finds the mark without a folder and just clears it.
bool DesktopBrowserStyleSheet::noteFolderMade() {
    std::error_code error;
    if (std::filesystem::exists(dataFolder_, error) || error) return !error;
    std::filesystem::create_directories(madeFolderMark_.parent_path(), error);
    return !error && platform::writeFileAtomically(madeFolderMark_, dataFolder_.string() + "\n").ok();
}

// Without the mark the folder is left alone, even when it is empty.
void DesktopBrowserStyleSheet::removeMadeFolder() {
    std::error_code error;
    if (!std::filesystem::exists(madeFolderMark_, error)) return;
    // Only while it holds nothing: once the browser keeps its own files there, it is the browser's.
    if (std::filesystem::is_directory(dataFolder_, error) && std::filesystem::is_empty(dataFolder_, error))
        std::filesystem::remove(dataFolder_, error);
    // The mark goes only once the folder is known to be gone. While other files keep the folder in
    // place the mark stays, and a later call tries again.
    if (!std::filesystem::exists(dataFolder_, error) && !error) std::filesystem::remove(madeFolderMark_, error);
}

// A sheet that is already gone is no error to std::filesystem::remove, so repeated calls succeed.
// The sheet goes before the folder, which has to be empty to be removed, and a folder that stays
// does not change the result.
bool DesktopBrowserStyleSheet::removeSheet() {
    std::error_code error;
    std::filesystem::remove(sheetFile(), error);
    removeMadeFolder();
    return !error;
}

// The setting is looked at before the file, so its problem is the one reported when both stand in
// the way. An empty sheet does not count as the user's own.
std::optional<std::string> DesktopBrowserStyleSheet::unavailableReason() {
    if (const auto problem = settings_.problem(schema, key)) {
        if (*problem == platform::DesktopSettingProblem::schemaMissing)
            return conveniences::NoBrowserStyleSheet::reasonKey;
        return unexpectedSettingKey;
    }
    // Ours begin with the mark every sheet this feature renders carries.
    const auto existing = platform::readFileLimited(sheetFile(), 64 * 1024);
    if (existing.ok() && !existing.data->empty() && !existing.data->starts_with("/* Quillmar") &&
        !existing.data->starts_with("/* Generated by Quillmar"))
        return ownSheetKey;
    return std::nullopt;
}

namespace {

// The sheet as Web reads it: its first line says how this browser takes it up, not how another
// one would.
std::string forWeb(const std::string& text) {
    const auto header = conveniences::UtilitySafariStyleSheet::header;
    if (!text.starts_with(header)) return text;
    return "/* Generated by Quillmar. Web reads this sheet while its custom style sheet setting is on, which Quillmar "
           "turns on with it. */" +
           text.substr(header.size());
}

}  // namespace

bool DesktopBrowserStyleSheet::writeSheet(const std::string& wanted) {
    if (unavailableReason()) return false;
    // On or off is read from the text itself: it is off when it equals the sheet rendered for off.
    // The off rendering therefore must not vary with zoom or font, or a switched-off sheet would
    // be taken for one that is on.
    const bool on = wanted != conveniences::UtilitySafariStyleSheet::render(false, 0, std::nullopt);
    const std::string text = forWeb(wanted);
    // Switched off before the sheet goes, on after it is there: the browser never reads half.
    // Off, the browser reads no sheet, so none stays: only ours can stand there (a user's own
    // makes it unavailable above), and the folder goes with it where it was made for it alone.
    if (!on) return settings_.write(schema, key, false) && removeSheet();
    // Kept so that the earlier sheet can return if the setting is refused below.
    const auto before = platform::readFileLimited(sheetFile(), 64 * 1024);
    // The note has to come before the sheet, since afterwards the folder would exist and
    // noteFolderMade() could no longer tell who made it.
    if (!noteFolderMade() || !folder_.writeSheet(text)) {
        removeMadeFolder();
        return false;
    }
    if (settings_.write(schema, key, true)) return true;
    // The browser did not take the setting: the sheet it would have read does not stay behind.
    if (before.ok())
        folder_.writeSheet(*before.data);
    else
        removeSheet();
    // The caller hears of a failure even when the earlier sheet is back in place, because the
    // wanted one is not in force.
    return false;
}

}  // namespace quillmar::utilities::conveniences
