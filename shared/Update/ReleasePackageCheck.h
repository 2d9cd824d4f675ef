#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/Trust/SignedCode.h"
#include "shared/Update/UpdatePackageContents.h"

namespace quillmar::shared {

// The checks a release package passes before root installs anything of it, in this order:
// its digest is the manifest's, the installer assessment accepts it and its signature names
// the team's installer identity, it holds the product's package and app, the app is signed as
// the product's, and it is the release the manifest names. Run on a copy only root can
// change: the daemon's update checks and the recovery app's privileged helper ask the same.
class ReleasePackageCheck {
public:
    struct ToolResult {
        int exitCode = 1;
        std::string output;
    };
    // Runs a system tool (its Mac path and arguments) with the caller's runner and time-out.
    using RunTool = std::function<ToolResult(const std::string& tool, const std::vector<std::string>& arguments)>;

    enum class Refusal {
        none,
        unreadable,               // the package could not be read: `errorNumber`
        checksumMismatch,         // `sha256` is what it holds
        assessmentRejected,       // `assessmentOutput`
        signatureRejected,        // `signatureOutput`
        contentsUnreadable,       // `inspection` says why
        appVersionMissing,        // the app names no version or build
        daemonProgramUnreadable,  // `errorNumber`
        appIdentifierRejected,    // the app is not the product's
        appSignatureInvalid,
        appIdentityMismatch,      // validly signed, but not as the product's app
        packageIdentityRejected,  // not the product's installer package
        versionMismatch,          // not the release the manifest names
    };

    // What the package says of itself, once it passed.
    struct Metadata {
        std::string packageID;
        std::string packageVersion;
        std::string appBundleID;
        std::string version;
        std::string bundleVersion;
        std::string daemonSHA256;
        bool operator==(const Metadata&) const = default;
    };

    struct Verdict {
        Refusal refusal = Refusal::none;
        std::string sha256;
        std::string assessmentOutput;
        std::string signatureOutput;
        UpdatePackageContents::Inspection inspection;
        std::optional<Metadata> metadata;  // what the package holds, as far as it was read
        int errorNumber = 0;
        std::string detail;

        bool passed() const { return refusal == Refusal::none; }
    };

    ReleasePackageCheck(const SignedCode& signedCode, RunTool runTool);

    // `workFolder` is the caller's private, empty folder; the expansion is left in it.
    Verdict verify(const std::filesystem::path& package, std::string_view expectedSHA256,
                   std::string_view expectedVersion, std::string_view expectedBundleVersion,
                   const std::filesystem::path& workFolder) const;

    // The same checks for a package no manifest describes (one root staged after checking it
    // against its manifest): it must be the release its own app names.
    Verdict verifyRelease(const std::filesystem::path& package, const std::filesystem::path& workFolder) const;

    // What the package holds, read from its expansion into `workFolder`: the steps of `verify`
    // after the signature.
    Verdict contents(const std::filesystem::path& package, const std::filesystem::path& workFolder) const;

    // Lower-case hex SHA-256 of the file's bytes; absent with `errorNumber` when unreadable.
    static std::optional<std::string> sha256(const std::filesystem::path& file, int* errorNumber = nullptr);

private:
    struct Expectation {
        std::string sha256;
        std::string version;
        std::string bundleVersion;
    };
    Verdict check(const std::filesystem::path& package, const std::optional<Expectation>& expected,
                  const std::filesystem::path& workFolder) const;

    const SignedCode& signedCode_;
    RunTool runTool_;
};

}  // namespace quillmar::shared
