#pragma once

#include <cstdint>
#include <string_view>

namespace quillmar::settings {

// The update client's own failures. They carry no text: the settings page maps each case to
// a text key.
struct QuillmarUpdateError {
    enum class Case {
        httpStatus,  // the server answered with `statusCode`
        invalidManifestURL,
        invalidManifest,     // the manifest download yielded a file instead of bytes
        untrustedManifest,   // the manifest broke one of the release rules
        invalidPackageName,  // the package file name does not end in ".pkg"
        downloadFailed,      // the package download yielded bytes instead of a file
        sizeMismatch,
        daemonRejectedPackage,  // the daemon did not confirm the package
        alreadyUpToDate,        // the release is not newer than the running app
    };

    Case kind = Case::downloadFailed;
    std::int64_t statusCode = 0;  // httpStatus only

    static QuillmarUpdateError of(Case kind) { return {kind, 0}; }
    static QuillmarUpdateError httpStatus(std::int64_t code) { return {Case::httpStatus, code}; }

    bool operator==(const QuillmarUpdateError&) const = default;
};

std::string_view caseName(QuillmarUpdateError::Case kind);

}  // namespace quillmar::settings
