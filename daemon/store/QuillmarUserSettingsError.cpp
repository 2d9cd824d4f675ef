/*
 * Turns a save error into a sentence: a persistence failure appends its `detail`, while an
 * integrity failure has a fixed text and ignores it.
 */
#include "daemon/store/QuillmarUserSettingsError.h"

namespace quillmar::store {

std::string QuillmarUserSettingsError::description() const {
    switch (kind) {
        case Kind::persistenceFailed:
            return "user settings could not be saved: " + detail;
        case Kind::sourceIntegrityFailed:
            return "the stored user settings file could not be read or decoded; it was left untouched";
    }
    return detail;
}

}  // namespace quillmar::store
