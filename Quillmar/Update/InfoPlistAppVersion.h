#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Quillmar/Update/AppVersionSource.h"

namespace quillmar::settings {

// The version keys of an app bundle's "Contents/Info.plist", read each time they are asked for
// (an update replaces the file under the running app). A key that is missing or not a string,
// or a file that cannot be read, gives "0".
class InfoPlistAppVersion final : public AppVersionSource {
public:
    explicit InfoPlistAppVersion(std::filesystem::path infoPlist);
    // The Info.plist of the bundle at `bundle` ("…/Quillmar.app").
    static InfoPlistAppVersion ofBundle(const std::filesystem::path& bundle);

    // The two version keys as they stand: absent when missing, not a string, or unreadable.
    struct Keys {
        std::optional<std::string> shortVersion;
        std::optional<std::string> bundleVersion;
    };
    Keys keys() const;

    InstalledAppVersion installedAppVersion() const override;

private:
    std::filesystem::path infoPlist_;
};

}  // namespace quillmar::settings
