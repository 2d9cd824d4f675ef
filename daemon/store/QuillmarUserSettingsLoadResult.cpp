/*
 * Builds the four outcomes of reading the settings file through one private constructor, so that
 * status, record and error fit together. Loaded and missing results carry a record and an empty
 * error; the two failures carry an error and no record. Callers may therefore dereference
 * settings() once failed() is false.
 */
#include "daemon/store/QuillmarUserSettingsLoadResult.h"

namespace quillmar::store {

QuillmarUserSettingsLoadResult::QuillmarUserSettingsLoadResult(Status status,
                                                               std::optional<QuillmarUserSettings> settings,
                                                               std::string error)
    : status_(status), settings_(std::move(settings)), error_(std::move(error)) {}

QuillmarUserSettingsLoadResult QuillmarUserSettingsLoadResult::loaded(QuillmarUserSettings settings) {
    return {Status::loaded, std::move(settings), {}};
}

QuillmarUserSettingsLoadResult QuillmarUserSettingsLoadResult::missing(QuillmarUserSettings defaults) {
    return {Status::missing, std::move(defaults), {}};
}

QuillmarUserSettingsLoadResult QuillmarUserSettingsLoadResult::readFailed(std::string error) {
    return {Status::readFailed, std::nullopt, std::move(error)};
}

QuillmarUserSettingsLoadResult QuillmarUserSettingsLoadResult::decodeFailed(std::string error) {
    return {Status::decodeFailed, std::nullopt, std::move(error)};
}

std::string_view QuillmarUserSettingsLoadResult::statusText() const {
    switch (status_) {
        case Status::loaded:
            return "loaded";
        case Status::missing:
            return "missing";
        case Status::readFailed:
            return "read_failed";
        case Status::decodeFailed:
            return "decode_failed";
    }
    // Reached only if `status_` holds none of the enumerators; that is reported as a failure, not
    // as a good load.
    return "read_failed";
}

}  // namespace quillmar::store
