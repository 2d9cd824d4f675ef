#include "platform/filemanager/DesktopSettings.h"

#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include "platform/core/AtomicFile.h"

namespace quillmar::platform {
namespace {

std::string journalKey(const std::string& schema, const std::string& key) {
    return schema + ' ' + key;
}

// The installed schema with that boolean key; nothing otherwise.
GSettingsSchema* booleanKeySchema(const std::string& schema, const std::string& key) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    GSettingsSchema* found = g_settings_schema_source_lookup(source, schema.c_str(), TRUE);
    if (!found) return nullptr;
    bool boolean = false;
    if (g_settings_schema_has_key(found, key.c_str())) {
        GSettingsSchemaKey* described = g_settings_schema_get_key(found, key.c_str());
        boolean = g_variant_type_equal(g_settings_schema_key_get_value_type(described), G_VARIANT_TYPE_BOOLEAN);
        g_settings_schema_key_unref(described);
    }
    if (boolean) return found;
    g_settings_schema_unref(found);
    return nullptr;
}

// Settings over the schema, for one call; never made for a schema that is not installed, where
// GSettings would end the process.
struct Settings {
    explicit Settings(const std::string& schema, const std::string& key) {
        if (GSettingsSchema* found = booleanKeySchema(schema, key)) {
            settings = g_settings_new_full(found, nullptr, nullptr);
            g_settings_schema_unref(found);
        }
    }
    ~Settings() {
        if (settings) g_object_unref(settings);
    }
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;
    GSettings* settings = nullptr;
};

}  // namespace

JournalledDesktopSettings::JournalledDesktopSettings(std::filesystem::path journal) : journal_(std::move(journal)) {
    const auto read = readFileLimited(journal_, 1024 * 1024);
    if (read.ok()) {
        const auto document = nlohmann::json::parse(*read.data, nullptr, false);
        if (document.is_object()) {
            for (const auto& [key, value] : document.items()) {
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
    FileWriteOptions options;
    options.mode = 0600;
    options.parentDirectoryMode = 0700;
    return writeFileAtomically(journal_, document.dump(), options).ok();
}

bool JournalledDesktopSettings::restoreLocked() {
    bool all = true;
    for (auto entry = originals_.begin(); entry != originals_.end();) {
        const auto space = entry->first.find(' ');
        bool done = space == std::string::npos;  // not a key of ours: nothing to put back
        if (!done) {
            const std::string key = entry->first.substr(space + 1);
            Settings settings(entry->first.substr(0, space), key);
            if (settings.settings) {
                if (entry->second)
                    done = g_settings_set_boolean(settings.settings, key.c_str(), *entry->second);
                else
                    g_settings_reset(settings.settings, key.c_str()), done = true;
                g_settings_sync();
            }
        }
        // A schema that is gone keeps its record for a start where it is back.
        if (done)
            entry = originals_.erase(entry);
        else
            ++entry, all = false;
    }
    storeLocked();
    return all;
}

bool JournalledDesktopSettings::hasSchema(const std::string& schema) {
    std::lock_guard guard(lock_);
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* found = source ? g_settings_schema_source_lookup(source, schema.c_str(), TRUE) : nullptr;
    if (found) g_settings_schema_unref(found);
    return found != nullptr;
}

bool JournalledDesktopSettings::has(const std::string& schema, const std::string& key) {
    std::lock_guard guard(lock_);
    GSettingsSchema* found = booleanKeySchema(schema, key);
    if (found) g_settings_schema_unref(found);
    return found != nullptr;
}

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
    if (!originals_.contains(recorded)) {
        GVariant* user = g_settings_get_user_value(settings.settings, key.c_str());
        std::optional<bool> original;
        if (user) {
            original = g_variant_get_boolean(user) != FALSE;
            g_variant_unref(user);
        }
        originals_[recorded] = original;
        if (!storeLocked()) {
            originals_.erase(recorded);
            return false;
        }
    }
    if (!g_settings_set_boolean(settings.settings, key.c_str(), value)) return false;
    g_settings_sync();
    return (g_settings_get_boolean(settings.settings, key.c_str()) != FALSE) == value;
}

bool JournalledDesktopSettings::restore() {
    std::lock_guard guard(lock_);
    return restoreLocked();
}

// ---------------------------------------------------------------------------------------------

FileManagerPreferences::FileManagerPreferences(JournalledDesktopSettings& settings,
                                               std::vector<DesktopFileManager> managers)
    : settings_(settings), managers_(std::move(managers)) {}

const DesktopFileManager* FileManagerPreferences::installed() {
    for (const auto& manager : managers_)
        if (!manager.schema.empty() && settings_.hasSchema(manager.schema)) return &manager;
    return nullptr;
}

std::optional<std::string> FileManagerPreferences::unavailableReason(const std::string& preference) {
    const auto* manager = installed();
    if (!manager)
        return "No file manager of this desktop keeps its preferences in GSettings (the file managers looked "
               "for: Files, Nemo and Caja), so this preference cannot be changed from here.";
    if (const auto key = manager->keys.find(preference); key != manager->keys.end()) {
        if (settings_.has(key->second.schema, key->second.key)) return std::nullopt;
        return manager->name + "'s setting for this preference (" + key->second.schema + " " + key->second.key +
               ") is not installed.";
    }
    if (const auto note = manager->notes.find(preference); note != manager->notes.end()) return note->second;
    return manager->name + " has no setting for this preference.";
}

std::optional<bool> FileManagerPreferences::read(const std::string& preference) {
    const auto* manager = installed();
    if (!manager) return std::nullopt;
    const auto key = manager->keys.find(preference);
    if (key == manager->keys.end()) return std::nullopt;
    return settings_.read(key->second.schema, key->second.key);
}

bool FileManagerPreferences::write(const std::string& preference, bool value) {
    const auto* manager = installed();
    if (!manager) return false;
    const auto key = manager->keys.find(preference);
    if (key == manager->keys.end()) return false;
    return settings_.write(key->second.schema, key->second.key, value);
}

}  // namespace quillmar::platform
