#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shared/Trust/SignedCode.h"
#include "shared/Update/AppBundleInfo.h"

namespace quillmar::shared {

// What an update package holds, as the daemon's update checks and the recovery app both read
// it: the package expanded by "pkgutil --expand-full" into a private work folder, its
// "PackageInfo" member (which package and which release, "version.build") and the app inside
// its payload. The caller decides what the contents must say; the expansion is the caller's
// and goes with its work folder.
class UpdatePackageContents {
public:
    // What "pkgutil" left: its exit code and its output.
    struct ToolResult {
        int exitCode = 1;
        std::string output;
    };
    // Runs "/usr/sbin/pkgutil" "--expand-full" `package` `into` with the caller's runner and
    // time-out.
    using Expand = std::function<ToolResult(const std::filesystem::path& package, const std::filesystem::path& into)>;

    enum class Failure {
        none,
        expansionFailed,        // `detail` is pkgutil's output
        packageInfoUnreadable,  // `errorNumber` says why
        packageInfoMalformed,   // not a JSON object
        packageInfoIncomplete,  // "identifier" or "version" missing, not text or empty
        appInfoUnreadable,      // `appFailure` and `errorNumber` say why
    };

    struct Inspection;

    // Whether the app inside is the product's, as its detached signature says.
    enum class AppTrust {
        trusted,
        signatureInvalid,  // no valid signature
        identityMismatch,  // validly signed, but not as the product's app by its team with the hardened runtime
    };

    static constexpr std::string_view kPackageInfoMember = "PackageInfo";
    // The package holds two short texts; anything larger is not one of ours.
    static constexpr std::size_t kMaximumPackageInfoBytes = 64 * 1024;

    // Expands `package` into `workFolder`/"expanded" and reads it.
    static Inspection inspect(const std::filesystem::path& package, const std::filesystem::path& workFolder,
                              const Expand& expand);

    std::string packageIdentifier;  // PackageInfo "identifier", trimmed
    std::string packageVersion;     // PackageInfo "version", trimmed
    AppBundleInfo app;
    std::filesystem::path appBundle;      // "Payload/Applications/Quillmar.app" in the expansion
    std::filesystem::path daemonProgram;  // "Payload/usr/local/quillmar/quillmar-node" in the expansion

    AppTrust appTrust(const SignedCode& signedCode) const;
};

struct UpdatePackageContents::Inspection {
    std::optional<UpdatePackageContents> contents;
    Failure failure = Failure::none;
    AppBundleInfo::Failure appFailure = AppBundleInfo::Failure::none;
    int errorNumber = 0;
    std::string detail;
};

}  // namespace quillmar::shared
