#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/filemanager/DesktopFileManagers.h"

namespace quillmar::platform {

// Boolean keys of the desktop's settings (GSettings, with whatever back end the session names),
// written only after their first value is journalled on disk; the journal's values are put back
// when this object goes and, after a crash, by the next one made over the same journal. A key
// whose schema is not installed is never touched. Safe to call from any thread.
class JournalledDesktopSettings {
public:
    explicit JournalledDesktopSettings(std::filesystem::path journal);
    ~JournalledDesktopSettings();
    JournalledDesktopSettings(const JournalledDesktopSettings&) = delete;
    JournalledDesktopSettings& operator=(const JournalledDesktopSettings&) = delete;

    bool hasSchema(const std::string& schema);
    // The schema is installed and has this boolean key.
    bool has(const std::string& schema, const std::string& key);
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

// The file manager's preferences through its GSettings keys: the first of `managers` whose own
// schema is installed is the one used.
class FileManagerPreferences {
public:
    FileManagerPreferences(JournalledDesktopSettings& settings, std::vector<DesktopFileManager> managers);

    // Why the preference cannot be reached here; nothing when it can.
    std::optional<std::string> unavailableReason(const std::string& preference);
    std::optional<bool> read(const std::string& preference);
    bool write(const std::string& preference, bool value);

private:
    const DesktopFileManager* installed();

    JournalledDesktopSettings& settings_;
    std::vector<DesktopFileManager> managers_;
};

}  // namespace quillmar::platform
