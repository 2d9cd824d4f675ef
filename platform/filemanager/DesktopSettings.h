#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/filemanager/DesktopFileManagers.h"
#include "platform/filemanager/FileManagerChoice.h"

namespace quillmar::platform {

// Why a setting cannot be used as a true/false switch here.
enum class DesktopSettingProblem {
    schemaMissing,  // its schema is not installed
    keyMissing,     // the installed schema has no such key
    notBoolean,     // the key holds something other than true or false
    noPlace,        // the schema has no place of its own and none was named, or another than its own
};

// Boolean keys of the desktop's settings (GSettings, with whatever back end the session names),
// written only after their first value is journalled on disk; the journal's values are put back
// when this object goes and, after a crash, by the next one made over the same journal. A key
// whose schema is not installed is never touched. Safe to call from any thread.
//
// A schema is named as the gsettings tool names it: "id" for one with a place of its own, and
// "id:/path/" for a relocatable one, at the path the program that reads it uses. Every schema
// is checked against the installed one before use, so that one shaped otherwise than expected
// is a problem to report, never a reason for GLib to end the process.
class JournalledDesktopSettings {
public:
    explicit JournalledDesktopSettings(std::filesystem::path journal);
    ~JournalledDesktopSettings();
    JournalledDesktopSettings(const JournalledDesktopSettings&) = delete;
    JournalledDesktopSettings& operator=(const JournalledDesktopSettings&) = delete;

    bool hasSchema(const std::string& schema);
    // Nothing when the schema is installed and has this boolean key where it is named.
    std::optional<DesktopSettingProblem> problem(const std::string& schema, const std::string& key);
    bool has(const std::string& schema, const std::string& key) { return !problem(schema, key); }
    std::optional<bool> read(const std::string& schema, const std::string& key);
    // False when the key is missing, the journal could not be stored or the setting did not take.
    bool write(const std::string& schema, const std::string& key, bool value);
    // Puts back everything the journal holds; false when something could not be.
    bool restore();

private:
    bool storeLocked() const;
    bool restoreLocked();

    std::mutex lock_;
    std::filesystem::path journal_;
    // "schema key" to the first value, or none when the user had never set it (then it is reset).
    std::map<std::string, std::optional<bool>> originals_;
};

// Why a file manager's preference cannot be reached here.
struct FileManagerPreferenceProblem {
    enum class Kind {
        noFileManager,  // none of the file managers looked for keeps its preferences in GSettings
        notKept,        // the file manager has no such preference (`note` says why, when known)
        setting,        // its setting is not as expected (`setting` says how)
        elsewhere,      // the session's file manager keeps its preferences outside GSettings
    };
    Kind kind = Kind::noFileManager;
    std::string manager;     // the file manager's name
    std::string preference;  // "hidden-files", "path-bar" …
    std::string key;         // "schema key" of its setting
    std::optional<FileManagerNote> note;
    DesktopSettingProblem setting = DesktopSettingProblem::schemaMissing;

    // In English, for the log.
    std::string text() const;
};

// The file manager's preferences through its GSettings keys: those of the file manager of
// `managers` the session uses (`chooseFileManager` over what `session` tells; without it, the first
// whose own schema is installed). The choice is made again at each look whether a preference can
// be reached, and a read or a write follows the last look. Each key is checked against the
// installed schema, since file managers (and their versions) keep different ones.
class FileManagerPreferences {
public:
    FileManagerPreferences(JournalledDesktopSettings& settings, std::vector<DesktopFileManager> managers,
                           std::function<FileManagerSession()> session = {});

    // The file manager whose preferences are reached, and why that one; chosen anew.
    std::optional<ChosenFileManager> chosen();

    // Why the preference cannot be reached here; nothing when it can.
    std::optional<FileManagerPreferenceProblem> problem(const std::string& preference);
    std::optional<std::string> unavailableReason(const std::string& preference) {
        const auto found = problem(preference);
        return found ? std::optional<std::string>(found->text()) : std::nullopt;
    }
    std::optional<bool> read(const std::string& preference);
    bool write(const std::string& preference, bool value);

private:
    // The last choice, made now when there is none yet.
    std::optional<ChosenFileManager> current();

    JournalledDesktopSettings& settings_;
    std::vector<DesktopFileManager> managers_;
    std::function<FileManagerSession()> session_;
    std::mutex mutex_;  // guards last_
    std::optional<std::optional<ChosenFileManager>> last_;
};

}  // namespace quillmar::platform
