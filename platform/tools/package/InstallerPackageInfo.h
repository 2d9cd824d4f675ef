#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmar::platform {

// The "PackageInfo" member at the top of an update package: which package this is and which
// release it carries. A JSON object:
//   {"identifier": "com.quillmar.installer", "version": "1.4.2.57"}
// where "version" is the release's version, a ".", and its build. Other members are ignored.
struct InstallerPackageInfo {
    static constexpr std::string_view kMemberName = "PackageInfo";

    std::string identifier;
    std::string version;

    std::string toJson() const;
    // Absent when the text is not a JSON object with text values for both keys.
    static std::optional<InstallerPackageInfo> parse(std::string_view text);
};

}  // namespace quillmar::platform
