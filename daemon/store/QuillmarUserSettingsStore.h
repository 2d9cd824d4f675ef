#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/store/FleetDeviceSetting.h"
#include "daemon/store/QuillmarUserSettings.h"
#include "daemon/store/QuillmarUserSettingsError.h"
#include "daemon/store/QuillmarUserSettingsLoadResult.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/SerialQueue.h"

namespace quillmar::store {

// Owns the daemon's canonical settings file. Every operation reads or writes the file (no
// copy is kept), serialised on the store's own queue; callers wait for the result. Writes
// are normalised, time-stamped, atomic and owner-only (0600). A stored file that cannot be
// read or decoded is never replaced by a save that has to keep part of it, and never
// silently lost: a plain save moves it aside first.
class QuillmarUserSettingsStore {
public:
    static constexpr const char* kQueueLabel = "com.quillmar.user-settings-store";
    // Names another file for the production channel's settings when set and not empty.
    static constexpr const char* kPathEnvironmentVariable = "QUILLMAR_USER_SETTINGS_PATH";
    static constexpr const char* kDefaultPath = "/Library/Application Support/Quillmar/user_settings.json";
    static constexpr const char* kDebugPath = "/Library/Application Support/Quillmar/Debug/user_settings.json";
    static constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

    // Writes the bytes to the path so that a reader sees the old or the new file, never a mix.
    using FileWriter = std::function<platform::FileResult(const std::filesystem::path& path, std::string_view data)>;

    // The record as written, or why nothing was written.
    struct SaveResult {
        std::optional<QuillmarUserSettings> settings;
        std::optional<QuillmarUserSettingsError> error;
        bool ok() const { return settings.has_value(); }
    };

    explicit QuillmarUserSettingsStore(std::filesystem::path fileURL,
                                       const platform::Clock& clock = platform::SystemClock::shared(),
                                       FileWriter writer = {},
                                       const platform::ConsoleLog& log = platform::ConsoleLog::standard());

    QuillmarUserSettingsStore(const QuillmarUserSettingsStore&) = delete;
    QuillmarUserSettingsStore& operator=(const QuillmarUserSettingsStore&) = delete;

    const std::filesystem::path& fileURL() const { return fileURL_; }

    QuillmarUserSettingsLoadResult loadResult();
    // The record of a loaded or missing result; nothing when the file cannot be trusted.
    std::optional<QuillmarUserSettings> load();

    // Writes the record without looking at the stored fleet.
    SaveResult save(QuillmarUserSettings settings);
    // Reads the stored file once and writes what `merge` makes of it, all in one turn of the
    // store's queue, so no other write can land in between. A readable file's fleet is kept;
    // an unreadable one is moved aside first, as by a plain save, and `merge` is told why.
    SaveResult update(const std::function<QuillmarUserSettings(const QuillmarUserSettingsLoadResult&)>& merge);
    // Replaces only the fleet list of the stored record (or of the defaults when there is no
    // file); refuses with sourceIntegrityFailed when the stored file cannot be read.
    SaveResult saveFleetDevices(std::vector<FleetDeviceSetting> devices);

    // The status dictionary that socket replies embed; reads only the file's attributes and
    // may run on any thread.
    nlohmann::json response(const QuillmarUserSettingsLoadResult& result, bool includeSettings) const;
    // The file's permission bits as three octal digits ("600"); empty when unreadable.
    std::string permissionsString() const;

    // The normalisation every loaded and saved record goes through.
    static QuillmarUserSettings sanitized(QuillmarUserSettings settings);
    static std::string normalizeFanMode(std::string_view mode);
    // Trims, falls back when empty, then keeps the first `maxLength` characters.
    static std::string clampText(std::string_view text, std::string_view fallback, std::size_t maxLength);

private:
    QuillmarUserSettingsLoadResult loadResultUnlocked() const;
    // Moves an unreadable stored file aside; why the save cannot go on when that fails.
    std::optional<SaveResult> setAsideUnreadableUnlocked(const QuillmarUserSettingsLoadResult& stored);
    SaveResult persist(QuillmarUserSettings settings);
    SaveResult stampAndPersist(QuillmarUserSettings settings);
    std::string nowText() const;

    std::filesystem::path fileURL_;
    const platform::Clock& clock_;
    FileWriter writer_;
    const platform::ConsoleLog& log_;
    platform::SerialQueue queue_;
};

}  // namespace quillmar::store
