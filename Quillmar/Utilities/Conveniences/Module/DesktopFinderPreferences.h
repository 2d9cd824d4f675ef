#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Conveniences/FinderPreferenceController.h"
#include "Quillmar/Utilities/Conveniences/UtilitySafariStyleSheet.h"
#include "platform/filemanager/DesktopSettings.h"

namespace quillmar::utilities::conveniences {

// The desktop file manager's preference for a key the conveniences name ("hidden-files" for
// "AppleShowAllFiles" …); nothing for a key that is none of them.
std::optional<std::string> desktopPreferenceName(const std::string& key);

// Why the file manager's preference cannot be reached, in English for the journal and through
// the language pack for the card.
conveniences::FinderReason fileManagerProblemReason(const platform::FileManagerPreferenceProblem& problem);
// Which file manager's preferences are changed and why that one, in English for the journal and
// through the language pack for the card.
conveniences::FinderReason fileManagerChoiceReason(const platform::ChosenFileManager& chosen);

// The file manager's preferences as the conveniences read and write them, over the desktop's
// file manager's GSettings keys, journalled and put back when this goes (or at the next start).
class DesktopFinderPreferences {
public:
    // `session` tells, at each look, which of `managers` the session uses.
    DesktopFinderPreferences(const std::filesystem::path& journal, std::vector<platform::DesktopFileManager> managers,
                             std::function<platform::FileManagerSession()> session = {});

    // Lives no longer than this object.
    conveniences::FinderPreferenceController::PreferenceTransport transport();

private:
    platform::JournalledDesktopSettings settings_;
    platform::FileManagerPreferences preferences_;
};

// The desktop browser's user style sheet: Web (a WebKit browser) reads "user-stylesheet.css" in
// its data folder while its "enable-user-css" setting is on. The sheet is written there and the
// setting switched with it, journalled and put back when this goes; switched off, the sheet is
// removed (with the folder, when it was made for the sheet and holds nothing else). A sheet of
// the user's own there is never replaced. Without that browser's setting it is unavailable and
// says why.
class DesktopBrowserStyleSheet final : public conveniences::SafariStyleSheetFiles {
public:
    // Web's settings schema has no place of its own (each profile has one); its default
    // profile, the one a user opens from the desktop, keeps it here.
    static constexpr const char* schema = "org.gnome.Epiphany.web:/org/gnome/epiphany/web/";
    static constexpr const char* key = "enable-user-css";
    static constexpr const char* ownSheetKey = "convenience.safari_style.own_sheet";
    // The browser's setting is there but not as expected (another key, type or place).
    static constexpr const char* unexpectedSettingKey = "convenience.safari_style.unexpected_setting";

    // `dataFolder` is the browser's ("~/.local/share/epiphany").
    DesktopBrowserStyleSheet(const std::filesystem::path& journal, std::filesystem::path dataFolder);

    std::filesystem::path sheetFile() const override { return folder_.sheetFile(); }
    bool writeSheet(const std::string& text) override;
    std::variant<conveniences::StagedSafariFont, conveniences::SafariFontImportError> importFont(
        const std::filesystem::path& source) override {
        return folder_.importFont(source);
    }
    void removeFont(const std::string& fileName) override { folder_.removeFont(fileName); }
    std::optional<std::string> unavailableReason() override;

private:
    // Notes, before the browser's folder is made, that this makes it; true when the folder is
    // there already or the note is kept.
    bool noteFolderMade();
    // The browser's folder where this made it and it holds nothing (any more).
    void removeMadeFolder();
    bool removeSheet();

    platform::JournalledDesktopSettings settings_;
    conveniences::SafariStyleSheetFolder folder_;
    std::filesystem::path dataFolder_;
    std::filesystem::path madeFolderMark_;  // beside the journal while the browser's folder is ours
};

}  // namespace quillmar::utilities::conveniences
