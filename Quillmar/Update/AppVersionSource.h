#pragma once

#include <string>

namespace quillmar::settings {

// The running app's version as its bundle states it: "CFBundleShortVersionString" and
// "CFBundleVersion", each "0" when the bundle does not say.
struct InstalledAppVersion {
    std::string version = "0";
    std::string build = "0";

    bool operator==(const InstalledAppVersion&) const = default;
};

class AppVersionSource {
public:
    virtual ~AppVersionSource() = default;
    virtual InstalledAppVersion installedAppVersion() const = 0;
};

}  // namespace quillmar::settings
