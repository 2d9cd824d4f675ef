/*
 * Gives each failure case a fixed name, spelled like its enumerator. The views point at string
 * literals, so they stay valid for the whole run.
 */
#include "Quillmar/Update/QuillmarUpdateError.h"

namespace quillmar::settings {

std::string_view caseName(QuillmarUpdateError::Case kind) {
    using Case = QuillmarUpdateError::Case;
    switch (kind) {
        case Case::httpStatus:
            return "httpStatus";
        case Case::invalidManifestURL:
            return "invalidManifestURL";
        case Case::invalidManifest:
            return "invalidManifest";
        case Case::untrustedManifest:
            return "untrustedManifest";
        case Case::invalidPackageName:
            return "invalidPackageName";
        case Case::downloadFailed:
            return "downloadFailed";
        case Case::sizeMismatch:
            return "sizeMismatch";
        case Case::daemonRejectedPackage:
            return "daemonRejectedPackage";
        case Case::alreadyUpToDate:
            return "alreadyUpToDate";
    }
    // Reached only by a value outside the enum. The switch has no default, which lets a compiler
    // warn when a new case is left out.
    return "downloadFailed";
}

}  // namespace quillmar::settings
