#pragma once

#include <string_view>

namespace quillmar::update {

// The names the installer's trust checks expect of the product's signed code and package.
struct UpdateIdentifiers {
    static constexpr std::string_view kTeamIdentifier = "T7KXW3PJ58";
    static constexpr std::string_view kAppBundleIdentifier = "com.fernhollow.Quillmar";
    static constexpr std::string_view kRecoveryAppBundleIdentifier = "com.fernhollow.QuillmarRecovery";
    static constexpr std::string_view kInstallerPackageIdentifier = "com.quillmar.installer";
    static constexpr std::string_view kDaemonIdentifier = "quillmar-node";
};

}  // namespace quillmar::update
