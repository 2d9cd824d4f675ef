#pragma once

#include <string_view>

namespace quillmar::recovery {

// Why the recovery app's reinstall gave up, apart from the download's own reasons.
enum class RecoveryUpdateError {
    invalidManifest,   // the manifest is not a trustworthy description of a release
    downloadFailed,    // a reinstall is already under way, or the package did not arrive as a file
    checksumMismatch,  // the package's SHA-256 is not the manifest's
    packageRejected,   // the package or its staged copy failed the trust checks, or staging failed
};

// The text the recovery window shows (Korean, as all of the recovery app's texts).
std::string_view errorDescription(RecoveryUpdateError error);

}  // namespace quillmar::recovery
