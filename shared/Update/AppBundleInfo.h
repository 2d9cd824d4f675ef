#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillmar::shared {

// An app bundle's account of itself, from "Contents/Info.plist": its identifier, version and
// build. Nothing here checks a signature.
struct AppBundleInfo {
    std::string identifier;     // "CFBundleIdentifier"
    std::string version;        // "CFBundleShortVersionString"
    std::string bundleVersion;  // "CFBundleVersion"

    enum class Failure {
        none,
        missing,     // there is no Info.plist
        unreadable,  // `errorNumber` says why (a link, not a regular file, too large …)
        notPropertyList,
        fieldsMissing,  // one of the three is absent or not text
    };

    struct Reading;

    // Reads the file through one descriptor that refuses a link at its last component; the
    // texts are taken as written.
    static Reading read(const std::filesystem::path& app);
};

struct AppBundleInfo::Reading {
    std::optional<AppBundleInfo> info;
    Failure failure = Failure::none;
    int errorNumber = 0;
    std::filesystem::path file;  // the Info.plist that was read
};

}  // namespace quillmar::shared
