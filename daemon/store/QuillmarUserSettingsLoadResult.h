#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "daemon/store/QuillmarUserSettings.h"

namespace quillmar::store {

// What reading the settings file gave. A file that does not exist yet (`missing`, with the
// defaults record) is kept apart from a file that cannot be trusted (`readFailed`,
// `decodeFailed`, which carry no record at all, not even defaults).
class QuillmarUserSettingsLoadResult {
public:
    enum class Status { loaded, missing, readFailed, decodeFailed };

    static QuillmarUserSettingsLoadResult loaded(QuillmarUserSettings settings);
    static QuillmarUserSettingsLoadResult missing(QuillmarUserSettings defaults);
    static QuillmarUserSettingsLoadResult readFailed(std::string error);
    static QuillmarUserSettingsLoadResult decodeFailed(std::string error);

    Status status() const { return status_; }
    // "loaded", "missing", "read_failed" or "decode_failed", as replies and logs spell it.
    std::string_view statusText() const;
    bool failed() const { return status_ == Status::readFailed || status_ == Status::decodeFailed; }

    // The record of a loaded or missing result; nothing after a failure.
    const std::optional<QuillmarUserSettings>& settings() const { return settings_; }
    // The failure's description; empty unless failed().
    const std::string& error() const { return error_; }

private:
    QuillmarUserSettingsLoadResult(Status status, std::optional<QuillmarUserSettings> settings, std::string error);

    Status status_;
    std::optional<QuillmarUserSettings> settings_;
    std::string error_;
};

}  // namespace quillmar::store
