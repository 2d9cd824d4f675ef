#pragma once

#include <string>

namespace quillmar::update {

// The version of an app bundle: its "CFBundleShortVersionString" and its build ("CFBundleVersion").
struct AppVersion {
    std::string version;
    std::string bundleVersion;
    bool operator==(const AppVersion&) const = default;
};

}  // namespace quillmar::update
