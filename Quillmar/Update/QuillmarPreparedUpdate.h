#pragma once

#include <filesystem>

#include "Quillmar/Update/AppVersionSource.h"
#include "Quillmar/Update/QuillmarReleaseManifest.h"

namespace quillmar::settings {

// A release whose package is staged in the user's update folder (with its signature beside it)
// and has been accepted by the daemon's verification.
struct QuillmarPreparedUpdate {
    QuillmarReleaseManifest manifest;
    std::filesystem::path localPackageURL;

    // Deletes the staged package and its signature; errors are ignored.
    void discard() const;

    // Whether the release is newer than the app as installed now.
    static bool isNewerThanInstalled(const QuillmarReleaseManifest& manifest, const AppVersionSource& installed);
};

}  // namespace quillmar::settings
