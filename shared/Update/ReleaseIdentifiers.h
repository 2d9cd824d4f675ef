#pragma once

#include <string_view>

namespace quillmar::shared {

// The names the trust checks expect of the product's signed code and its installer package,
// compared against verified signatures and the package's own account of itself.
struct ReleaseIdentifiers {
    static constexpr std::string_view kTeamIdentifier = "T7KXW3PJ58";
    static constexpr std::string_view kAppBundleIdentifier = "com.fernhollow.Quillmar";
    static constexpr std::string_view kRecoveryAppBundleIdentifier = "com.fernhollow.QuillmarRecovery";
    static constexpr std::string_view kInstallerPackageIdentifier = "com.quillmar.installer";
    static constexpr std::string_view kDaemonIdentifier = "quillmar-node";
};

}  // namespace quillmar::shared
