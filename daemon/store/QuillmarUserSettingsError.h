#pragma once

#include <string>

namespace quillmar::store {

// Why a settings save wrote nothing.
struct QuillmarUserSettingsError {
    enum class Kind {
        persistenceFailed,      // creating the folder, encoding or writing failed; `detail` says why
        sourceIntegrityFailed,  // a save that keeps part of the stored file found it unreadable
    };

    Kind kind = Kind::persistenceFailed;
    std::string detail;

    static QuillmarUserSettingsError persistenceFailed(std::string detail) {
        return {Kind::persistenceFailed, std::move(detail)};
    }
    static QuillmarUserSettingsError sourceIntegrityFailed() { return {Kind::sourceIntegrityFailed, {}}; }

    // A sentence for logs and for the "detail" of error replies.
    std::string description() const;
};

}  // namespace quillmar::store
