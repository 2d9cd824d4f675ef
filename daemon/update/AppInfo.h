#pragma once

#include <string>

namespace quillmar::update {

// What an app bundle's Info.plist says of it: its bundle identifier, version and build.
struct AppInfo {
    std::string bundleID;
    std::string version;
    std::string bundleVersion;
};

}  // namespace quillmar::update
