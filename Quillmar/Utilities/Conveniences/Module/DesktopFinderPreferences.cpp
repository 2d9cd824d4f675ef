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
constexpr NoteKey kNoteKeys[] = {
    {"path-bar", platform::FileManagerNote::alwaysShown, "convenience.finder_preference.always_shown.path_bar"},
    {"extensions", platform::FileManagerNote::alwaysShown, "convenience.finder_preference.always_shown.extensions"},
    {"status-bar", platform::FileManagerNote::absent, "convenience.finder_preference.absent.status_bar"},
};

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
        case Kind::setting:
            break;
    }
    return {problem.text(), UtilityWorkbenchText::filled(UtilityWorkbenchText::key(settingProblemKey(problem.setting)),
                                                         {manager, UtilityWorkbenchText(problem.key)})};
}

std::optional<std::string> desktopPreferenceName(const std::string& key) {
    if (key == "AppleShowAllFiles") return "hidden-files";
    if (key == "ShowPathbar") return "path-bar";
    if (key == "ShowStatusBar") return "status-bar";
    if (key == "AppleShowAllExtensions") return "extensions";
    return std::nullopt;
}

DesktopFinderPreferences::DesktopFinderPreferences(const std::filesystem::path& journal,
                                                   std::vector<platform::DesktopFileManager> managers)
    : settings_(journal), preferences_(settings_, std::move(managers)) {}

conveniences::FinderPreferenceController::PreferenceTransport DesktopFinderPreferences::transport() {
    conveniences::FinderPreferenceController::PreferenceTransport transport;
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
        if (value->is_boolean())
            preferences_.write(*name, value->get<bool>());
        else if (value->is_number())
            preferences_.write(*name, value->get<double>() != 0);
    };
    transport.synchronize = [](const std::string&) { return true; };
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

DesktopBrowserStyleSheet::DesktopBrowserStyleSheet(const std::filesystem::path& journal,
                                                   std::filesystem::path dataFolder)
    : settings_(journal), folder_(std::move(dataFolder), "user-stylesheet.css") {}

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

bool DesktopBrowserStyleSheet::writeSheet(const std::string& text) {
    if (unavailableReason()) return false;
    const bool on = text != conveniences::UtilitySafariStyleSheet::render(false, 0, std::nullopt);
    // Switched off before the sheet goes, on after it is there: the browser never reads half.
    if (!on && !settings_.write(schema, key, false)) return false;
    // Only ours can stand there now (a user's own makes it unavailable above).
    const auto before = platform::readFileLimited(sheetFile(), 64 * 1024);
    if (!folder_.writeSheet(text)) return false;
    if (!on || settings_.write(schema, key, true)) return true;
    std::error_code ignored;
    // The browser did not take the setting: the sheet it would have read does not stay behind.
    if (before.ok())
        folder_.writeSheet(*before.data);
    else
        std::filesystem::remove(sheetFile(), ignored);
    return false;
}

}  // namespace quillmar::utilities::conveniences
