/*
 * Changes boolean GSettings keys on the user's behalf and puts the earlier values back later. The
 * first write to a key records its earlier value in a journal file before the setting changes, so
 * a start after a crash can still undo it; construction, destruction and restore() all run the
 * same undo. On top of that, a second class picks the desktop's file manager, maps a preference
 * name to a schema and key, and reads or writes through the journalled settings. The same checks
 * come before any settings object is made.
 */
#include "platform/filemanager/DesktopSettings.h"

#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include "platform/core/AtomicFile.h"

namespace quillmar::platform {
namespace {

// Gives "org.nemo.preferences show-hidden-files", for example. restoreLocked() takes this apart
// again, so the two must change together, and journals already on disk use this form.
std::string journalKey(const std::string& schema, const std::string& key) {
    return schema + ' ' + key;
}

// "id" or "id:/path/", as named.
struct SchemaName {
    std::string id;
    std::string path;  // empty: the schema's own
};
// Splits at the first colon: "a.b:/c/" gives the id "a.b" and the path "/c/", while "a.b" alone
// gives an empty path.
SchemaName schemaName(const std::string& named) {
    const auto colon = named.find(':');
    if (colon == std::string::npos) return {named, {}};
    return {named.substr(0, colon), named.substr(colon + 1)};
}

// A path GSettings takes: from and to "/", and no empty part between.
bool validPath(const std::string& path) {
    // The length test comes first because front() and back() are undefined on an empty string.
    // "/a/" passes; "/", "//" and "/a" do not.
    return path.size() >= 2 && path.front() == '/' && path.back() == '/' && path.find("//") == std::string::npos;
}

// The installed schema and the path to make settings at, after every check GSettings would
// otherwise answer by ending the process: the schema installed, the key there and true/false,
// and a place: its own, or the one named for a relocatable schema.
struct CheckedSchema {
    GSettingsSchema* schema = nullptr;
    const char* path = nullptr;  // nullptr: the schema's own
    std::optional<DesktopSettingProblem> problem;
};
// On success the caller owns one reference to the schema and must release it; with a problem set,
// the schema is null and nothing is owed. The returned path may point into `name`, so `name` has
// to outlive its use.
CheckedSchema checkedSchema(const SchemaName& name, const std::string& key) {
    CheckedSchema checked;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // TRUE also searches the parent sources, so schemas in any of the system's data directories
    // are found. The lookup answers null for a missing schema, where g_settings_new() would abort.
    GSettingsSchema* found = source ? g_settings_schema_source_lookup(source, name.id.c_str(), TRUE) : nullptr;
    if (!found) {
        checked.problem = DesktopSettingProblem::schemaMissing;
        return checked;
    }
    const char* own = g_settings_schema_get_path(found);
    // A schema with its own path accepts no path or that same one; a relocatable schema, whose own
    // path is null, needs a valid path named. So a relocatable "a.b" alone is noPlace, and
    // "a.b:/c/" passes.
    if (own ? !name.path.empty() && name.path != own : !validPath(name.path)) {
        checked.problem = DesktopSettingProblem::noPlace;
    } else if (!g_settings_schema_has_key(found, key.c_str())) {
        checked.problem = DesktopSettingProblem::keyMissing;
    } else {
        // Asked for only after has_key has said yes, since GLib treats a request for an unknown
        // key as a programming error.
        GSettingsSchemaKey* described = g_settings_schema_get_key(found, key.c_str());
        if (!g_variant_type_equal(g_settings_schema_key_get_value_type(described), G_VARIANT_TYPE_BOOLEAN))
            checked.problem = DesktopSettingProblem::notBoolean;
        g_settings_schema_key_unref(described);
    }
    if (checked.problem) {
        g_settings_schema_unref(found);
        return checked;
    }
    checked.schema = found;
    checked.path = own ? nullptr : name.path.c_str();
    return checked;
}

// Settings over the schema, for one call; made only once every check has passed.
struct Settings {
    // A failed check leaves `settings` null, which callers must test before use. `name` is a
    // member and not a local so that the path taken from it stays valid while the object is made.
    explicit Settings(const std::string& schema, const std::string& key) : name(schemaName(schema)) {
        const auto checked = checkedSchema(name, key);
        if (checked.schema) {
            settings = g_settings_new_full(checked.schema, nullptr, checked.path);
            // The GSettings object holds its own reference to the schema, so the one from
            // checkedSchema() is given back here.
            g_settings_schema_unref(checked.schema);
        }
    }
    ~Settings() {
        if (settings) g_object_unref(settings);
    }
    // A copy would release the same GSettings object twice.
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;
    SchemaName name;  // the path given to GSettings points into it
    GSettings* settings = nullptr;
};

}  // namespace

JournalledDesktopSettings::JournalledDesktopSettings(std::filesystem::path journal) : journal_(std::move(journal)) {
    const auto read = readFileLimited(journal_, 1024 * 1024);
    if (read.ok()) {
        // With exceptions turned off, bad JSON gives a discarded value that is not an object, so a
        // damaged journal yields no records and does not throw.
        const auto document = nlohmann::json::parse(*read.data, nullptr, false);
        if (document.is_object()) {
            for (const auto& [key, value] : document.items()) {
                // True or false is a value the user had set; null means the user had set none.
                // Entries of other types are skipped.
                if (value.is_boolean())
                    originals_[key] = value.get<bool>();
                else if (value.is_null())
                    originals_[key] = std::nullopt;
            }
        }
    }
    // A journal left by a start that did not end puts its settings back first.
    std::lock_guard guard(lock_);
    restoreLocked();
}

// Records that cannot be put back now stay in the journal for the next start.
JournalledDesktopSettings::~JournalledDesktopSettings() {
    std::lock_guard guard(lock_);
    restoreLocked();
}

bool JournalledDesktopSettings::storeLocked() const {
    if (originals_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(journal_, ignored);
        return true;
    }
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [key, value] : originals_) document[key] = value ? nlohmann::json(*value) : nlohmann::json();
    return writeFileAtomically(journal_, document.dump(), FileWriteOptions::ownerOnly(0700)).ok();
}

// Called with lock_ held. Returns true only when no record is left over, and can be called again
// to retry the rest.
bool JournalledDesktopSettings::restoreLocked() {
    bool all = true;
    for (auto entry = originals_.begin(); entry != originals_.end();) {
        // Keys have no spaces; a named path might.
        const auto space = entry->first.rfind(' ');
        bool done = space == std::string::npos;  // not a key of ours: nothing to put back
        if (!done) {
            // "a.b:/my dir/ some-key" splits at the last space into "a.b:/my dir/" and "some-key".
            const std::string key = entry->first.substr(space + 1);
            Settings settings(entry->first.substr(0, space), key);
            if (settings.settings) {
                // A recorded value is set again, and a refused set keeps the record. A null record
                // is reset instead, so the key follows the schema's default again and gains no
                // user value.
                if (entry->second)
                    done = g_settings_set_boolean(settings.settings, key.c_str(), *entry->second);
                else
                    g_settings_reset(settings.settings, key.c_str()), done = true;
                // GSettings may write in the background; this waits for the change to go through
                // before the record is dropped.
                g_settings_sync();
            }
        }
        // A schema that is gone keeps its record for a start where it is back.
        if (done)
            entry = originals_.erase(entry);
        else
            ++entry, all = false;
    }
    // Runs after the settings are back, so a crash before this point leaves the old records and
    // the next start repeats the restore.
    storeLocked();
    return all;
}

// Only the id is looked up; a path named after a colon is not checked here.
bool JournalledDesktopSettings::hasSchema(const std::string& schema) {
    std::lock_guard guard(lock_);
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    const auto name = schemaName(schema);
    GSettingsSchema* found = source ? g_settings_schema_source_lookup(source, name.id.c_str(), TRUE) : nullptr;
    if (found) g_settings_schema_unref(found);
    return found != nullptr;
}

// Makes the same checks as Settings, so no problem here means read() and write() would get a
// settings object at that moment.
std::optional<DesktopSettingProblem> JournalledDesktopSettings::problem(const std::string& schema,
                                                                        const std::string& key) {
    std::lock_guard guard(lock_);
    const auto checked = checkedSchema(schemaName(schema), key);
    if (checked.schema) g_settings_schema_unref(checked.schema);
    return checked.problem;
}

// Gives the value in effect, the user's or else the default. Nothing comes back when a check
// fails, which callers must tell apart from false.
std::optional<bool> JournalledDesktopSettings::read(const std::string& schema, const std::string& key) {
    std::lock_guard guard(lock_);
    Settings settings(schema, key);
    if (!settings.settings) return std::nullopt;
    return g_settings_get_boolean(settings.settings, key.c_str()) != FALSE;
}

bool JournalledDesktopSettings::write(const std::string& schema, const std::string& key, bool value) {
    std::lock_guard guard(lock_);
    Settings settings(schema, key);
    if (!settings.settings) return false;
    const std::string recorded = journalKey(schema, key);
    // Only the first write records. If a key was false and is written true twice, the record stays
    // false; recording again would save our own value as the user's.
    if (!originals_.contains(recorded)) {
        // Null when the user has set nothing, even though the key still has a default value in
        // effect. Keeping the two apart lets the restore reset the key.
        GVariant* user = g_settings_get_user_value(settings.settings, key.c_str());
        std::optional<bool> original;
        if (user) {
            original = g_variant_get_boolean(user) != FALSE;
            g_variant_unref(user);
        }
        originals_[recorded] = original;
        // The record must be on disk before the setting changes. If it cannot be stored, the
        // record is dropped and the setting is left alone.
        if (!storeLocked()) {
            originals_.erase(recorded);
            return false;
        }
    }
    if (!g_settings_set_boolean(settings.settings, key.c_str(), value)) return false;
    g_settings_sync();
    // Reads the key back, so success means the requested value is really in effect.
    return (g_settings_get_boolean(settings.settings, key.c_str()) != FALSE) == value;
}

bool JournalledDesktopSettings::restore() {
    std::lock_guard guard(lock_);
    return restoreLocked();
}

// ---------------------------------------------------------------------------------------------

FileManagerPreferences::FileManagerPreferences(JournalledDesktopSettings& settings,
                                               std::vector<DesktopFileManager> managers,
                                               std::function<FileManagerSession()> session)
    : settings_(settings), managers_(std::move(managers)), session_(std::move(session)) {}

// Looks afresh on each call and remembers the outcome for current(). The choice is made before
// mutex_ is taken, as it calls out to session_ and to settings_, which has a lock of its own.
std::optional<ChosenFileManager> FileManagerPreferences::chosen() {
    auto choice = chooseFileManager(managers_, session_ ? session_() : FileManagerSession{},
                                    [this](const std::string& schema) { return settings_.hasSchema(schema); });
    std::lock_guard guard(mutex_);
    last_ = choice;
    return choice;
}

std::optional<ChosenFileManager> FileManagerPreferences::current() {
    {
        // The inner block lets go of mutex_ before chosen() takes it again on the same thread.
        std::lock_guard guard(mutex_);
        if (last_) return *last_;
    }
    return chosen();
}

namespace {

// What a preference shows or hides, in English.
std::string preferenceThing(const std::string& preference) {
    if (preference == "hidden-files") return "hidden files";
    if (preference == "path-bar") return "a path bar";
    if (preference == "status-bar") return "a status bar";
    if (preference == "extensions") return "file name extensions";
    return preference;
}

}  // namespace

// A note completes the sentence, as in "Nemo always shows file name extensions."
std::string FileManagerPreferenceProblem::text() const {
    switch (kind) {
        case Kind::noFileManager:
            return "No file manager of this desktop keeps its preferences in GSettings (the file managers looked "
                   "for: Files, Nemo and Caja), so this preference cannot be changed from here.";
        case Kind::notKept:
            if (!note) return manager + " has no setting for this preference.";
            return manager + (*note == FileManagerNote::alwaysShown ? " always shows " : " has no ") +
                   preferenceThing(preference) + ".";
        case Kind::elsewhere:
            return manager +
                   " keeps its preferences in files of its own, not in the desktop's settings, so this "
                   "preference cannot be changed from here.";
        // Leaves this switch for the next one, which words the problem by `setting`.
        case Kind::setting:
            break;
    }
    switch (setting) {
        case DesktopSettingProblem::schemaMissing:
            return manager + "'s setting for this preference (" + key + ") is not installed.";
        case DesktopSettingProblem::keyMissing:
            return "The installed " + manager + " has no setting " + key + ".";
        case DesktopSettingProblem::notBoolean:
            return manager + "'s setting " + key + " is not an on/off setting.";
        case DesktopSettingProblem::noPlace:
            return manager + "'s setting " + key + " has no fixed place to change it.";
    }
    return {};
}

// Uses chosen(), not current(), so asking for the problem also refreshes the file manager that
// later reads and writes go to.
std::optional<FileManagerPreferenceProblem> FileManagerPreferences::problem(const std::string& preference) {
    using Kind = FileManagerPreferenceProblem::Kind;
    const auto choice = chosen();
    if (!choice) return FileManagerPreferenceProblem{};
    const auto* manager = &choice->manager;
    FileManagerPreferenceProblem found;
    found.manager = manager->name;
    found.preference = preference;
    // Tested before the keys, so Thunar, whose schema is empty, is reported as keeping its
    // preferences elsewhere and not as lacking this one.
    if (manager->schema.empty()) {
        found.kind = Kind::elsewhere;
        return found;
    }
    if (const auto key = manager->keys.find(preference); key != manager->keys.end()) {
        const auto setting = settings_.problem(key->second.schema, key->second.key);
        if (!setting) return std::nullopt;
        found.kind = Kind::setting;
        found.key = key->second.schema + " " + key->second.key;
        found.setting = *setting;
        return found;
    }
    found.kind = Kind::notKept;
    // The note is optional: without one, text() falls back to saying that there is no setting.
    if (const auto note = manager->notes.find(preference); note != manager->notes.end()) found.note = note->second;
    return found;
}

// Works on the remembered choice. No file manager, a preference without a key and a failed check
// all give nothing; problem() tells them apart.
std::optional<bool> FileManagerPreferences::read(const std::string& preference) {
    const auto choice = current();
    if (!choice) return std::nullopt;
    const auto* manager = &choice->manager;
    const auto key = manager->keys.find(preference);
    if (key == manager->keys.end()) return std::nullopt;
    return settings_.read(key->second.schema, key->second.key);
}

bool FileManagerPreferences::write(const std::string& preference, bool value) {
    const auto choice = current();
    if (!choice) return false;
    const auto* manager = &choice->manager;
    const auto key = manager->keys.find(preference);
    if (key == manager->keys.end()) return false;
    // The journal records the schema and key, not the file manager, so a restore still works after
    // another file manager has been chosen.
    return settings_.write(key->second.schema, key->second.key, value);
}

}  // namespace quillmar::platform
