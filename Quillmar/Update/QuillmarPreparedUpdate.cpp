/*
 * Deletes a staged package together with its signature, and compares a release with the app's
 * version as read at the moment of the call.
 */
#include "Quillmar/Update/QuillmarPreparedUpdate.h"

#include <system_error>

#include "Quillmar/Update/QuillmarUpdateVersionPolicy.h"
#include "shared/Update/QuillmarUpdateManifestPolicy.h"

namespace quillmar::settings {

void QuillmarPreparedUpdate::discard() const {
    // The error_code overloads do not throw, so a package already gone does not stop the
    // signature's removal.
    std::error_code ignored;
    std::filesystem::remove(localPackageURL, ignored);
    std::filesystem::path signature = localPackageURL;
    // += extends the file name itself; /= would name a child of the package path.
    signature += shared::QuillmarUpdateManifestPolicy::kSignatureSuffix;
    std::filesystem::remove(signature, ignored);
}

bool QuillmarPreparedUpdate::isNewerThanInstalled(const QuillmarReleaseManifest& manifest,
                                                  const AppVersionSource& installed) {
    const InstalledAppVersion app = installed.installedAppVersion();
    return QuillmarUpdateVersionPolicy::isNewer(manifest.version, manifest.bundleVersion, app.version, app.build);
}

}  // namespace quillmar::settings
