#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sysinfo/OperatingSystemVersion.h"
#include "shared/Update/ReleaseManifest.h"

namespace quillmar::shared {

// Whether the published description of the latest release can be trusted, for the app and the
// recovery app alike: the one manifest address, the package name a release must carry, and
// where and how its package may be fetched. Pure rules; the only outside fact they read is the
// running system's version, handed in.
class QuillmarUpdateManifestPolicy {
public:
    QuillmarUpdateManifestPolicy() = delete;

    static constexpr std::string_view kManifestSchema = "quillmar_release_manifest.v1";
    static constexpr std::string_view kChannel = "stable";
    static constexpr std::string_view kPlatform = "macos";
    static constexpr std::string_view kDefaultMinimumMacOS = "13.0";
    static constexpr std::int64_t kMinimumPackageBytes = 1;
    static constexpr std::int64_t kMaximumPackageBytes = 500 * 1'048'576;
    static constexpr std::int64_t kMaximumManifestBytes = 1'048'576;
    static constexpr std::string_view kPackageNamePrefix = "Quillmar-";
    static constexpr std::string_view kPackageNameSuffix = ".pkg";
    static constexpr std::string_view kDownloadPathPrefix = "/downloads/";
    static constexpr std::string_view kManifestPath = "/downloads/latest.json";
    static constexpr std::string_view kRequiredScheme = "https";
    // A package is published with its detached signature "<package>.qmsig" beside it; the
    // daemon refuses a package without one. A signature record is well under a kilobyte.
    static constexpr std::string_view kSignatureSuffix = ".qmsig";
    static constexpr std::int64_t kMaximumSignatureBytes = 65'536;

    // The update server's host, in lower case: a build setting (QUILLMAR_UPDATE_HOST).
    static const std::string& releaseHost();
    // "https://" + the release host + "/downloads/latest.json".
    static const std::string& trustedManifestURL();
    // Exactly the trusted manifest address, character for character.
    static bool isTrustedManifestURL(std::string_view url);
    // 200 only; the rest of the 2xx range is not a complete answer here.
    static bool isSuccessfulHTTPStatus(std::int64_t status);

    // The dot-separated decimal numbers of a version ("007" is 7); absent for an empty piece,
    // any other character, or a number beyond 64 bits.
    static std::optional<std::vector<std::int64_t>> numericComponents(std::string_view text);
    // "Quillmar-<version>.<build>.pkg", or "Quillmar-<version>.pkg" for the legacy form (build
    // "1" with a version of more than four parts, which already holds the build).
    static std::string expectedFileName(std::string_view version, std::string_view bundleVersion);
    // One to three numbers, and the running system at least that version. An unknown running
    // version is not supported.
    static bool isSupportedMinimumMacOS(std::string_view text, const platform::OperatingSystemVersion& system);

    struct ManifestFields {
        std::string_view schemaVersion;
        std::string_view channel;
        std::string_view platform;
        std::string_view minimumMacOS = kDefaultMinimumMacOS;
        std::string_view version;
        std::string_view bundleVersion;
        std::string_view fileName;
        std::string_view artifactURL;
        std::string_view sha256;
        std::int64_t sizeBytes = 0;
    };
    // Every rule of the manifest and its artifact, in order, except the comparison of the
    // minimum system version with the running system (isSupportedMinimumMacOS).
    static bool validate(const ManifestFields& manifest);
    // Every rule of a decoded manifest, the running system's version among them.
    static bool trusts(const ReleaseManifest& manifest, const platform::OperatingSystemVersion& system);

    // Where the signature of a package at `artifactURL` is published.
    static std::string signatureURL(std::string_view artifactURL);

    // 64 hexadecimal digits of either case and nothing else.
    static bool isDigest(std::string_view text);
};

}  // namespace quillmar::shared
