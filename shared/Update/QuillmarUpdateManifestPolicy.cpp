/*
 * Judges a release manifest by fixed rules, without any network or file access. `trusts` passes a
 * decoded manifest's fields to `validate` and then compares the minimum system version with the
 * running one. `validate` builds on the smaller rules: versions must be numeric, the file name
 * must be the one derived from them, and the artifact URL must be the one derived from that name.
 * Every rule must hold, and the first that fails ends the check.
 */
#include "shared/Update/QuillmarUpdateManifestPolicy.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "shared/Update/UrlComponents.h"

#ifndef QUILLMAR_UPDATE_HOST
#error "QUILLMAR_UPDATE_HOST names the update server's host"
#endif

namespace quillmar::shared {
namespace {

std::string lowercased(std::string_view text) {
    std::string result(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative char values.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Pieces between dots, empty ones included ("1..2" has three).
std::vector<std::string_view> dotPieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        // The rest after the last dot is kept even when empty, so "1." gives two pieces and an
        // empty text gives one. The pieces are views into `text` and must not outlive it.
        if (dot == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// The host is compared without regard to case, the path exactly. For version 1.2.3 and build 45
// the path has to be "/downloads/Quillmar-1.2.3.45.pkg". A port, credentials, a query or a
// fragment each refuse the URL.
bool artifactURLIsTrusted(std::string_view text, std::string_view fileName) {
    auto url = UrlComponents::parse(text);
    if (!url) return false;
    if (url->scheme != QuillmarUpdateManifestPolicy::kRequiredScheme) return false;
    if (!url->host || lowercased(*url->host) != QuillmarUpdateManifestPolicy::releaseHost()) return false;
    if (url->port || url->user || url->password) return false;
    if (url->query || url->fragment) return false;
    return url->path == std::string(QuillmarUpdateManifestPolicy::kDownloadPathPrefix) + std::string(fileName);
}

}  // namespace

const std::string& QuillmarUpdateManifestPolicy::releaseHost() {
    static const std::string host = lowercased(QUILLMAR_UPDATE_HOST);
    return host;
}

const std::string& QuillmarUpdateManifestPolicy::trustedManifestURL() {
    static const std::string url = std::string(kRequiredScheme) + "://" + releaseHost() + std::string(kManifestPath);
    return url;
}

bool QuillmarUpdateManifestPolicy::isTrustedManifestURL(std::string_view url) {
    return url == trustedManifestURL();
}

bool QuillmarUpdateManifestPolicy::isSuccessfulHTTPStatus(std::int64_t status) {
    return status == 200;
}

std::optional<std::vector<std::int64_t>> QuillmarUpdateManifestPolicy::numericComponents(std::string_view text) {
    std::vector<std::int64_t> numbers;
    for (std::string_view piece : dotPieces(text)) {
        if (piece.empty()) return std::nullopt;
        // Needed besides from_chars, which would accept a leading minus sign.
        if (!std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // A number too large for 64 signed bits, such as 9223372036854775808, ends here as an
        // error instead of wrapping.
        if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
        numbers.push_back(value);
    }
    return numbers;
}

std::string QuillmarUpdateManifestPolicy::expectedFileName(std::string_view version, std::string_view bundleVersion) {
    const auto pieces = dotPieces(version);
    const auto nonEmpty = std::count_if(pieces.begin(), pieces.end(), [](std::string_view p) { return !p.empty(); });
    std::string name(kPackageNamePrefix);
    name += version;
    // Version "1.2.3" with build "1" gives "Quillmar-1.2.3.1.pkg". Version "1.2.3.4.5" has five
    // parts, so build "1" gives "Quillmar-1.2.3.4.5.pkg", while build "2" gives
    // "Quillmar-1.2.3.4.5.2.pkg". The build is compared as text, so "01" is appended.
    if (bundleVersion != "1" || nonEmpty <= 4) {
        name += '.';
        name += bundleVersion;
    }
    name += kPackageNameSuffix;
    return name;
}

bool QuillmarUpdateManifestPolicy::isSupportedMinimumMacOS(std::string_view text,
                                                           const platform::OperatingSystemVersion& system) {
    auto numbers = numericComponents(text);
    if (!numbers || numbers->size() > 3) return false;
    // Missing parts count as zero, so "13" asks for 13.0.0. Four parts were refused above, even if
    // the last is zero.
    numbers->resize(3, 0);
    return system.isOperatingSystemAtLeast({(*numbers)[0], (*numbers)[1], (*numbers)[2]});
}

bool QuillmarUpdateManifestPolicy::isDigest(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool QuillmarUpdateManifestPolicy::trusts(const ReleaseManifest& manifest,
                                          const platform::OperatingSystemVersion& system) {
    const auto& artifact = manifest.artifact;
    // The values are matched to ManifestFields by position, and nearly all share one type, so
    // reordering that struct would mix them up without a compile error. The views borrow from
    // `manifest` for the length of the call.
    return validate({manifest.schemaVersion, manifest.channel, manifest.platform, manifest.minimumMacOS,
                     manifest.version, manifest.bundleVersion, artifact.fileName, artifact.url, artifact.sha256,
                     artifact.sizeBytes}) &&
           isSupportedMinimumMacOS(manifest.minimumMacOS, system);
}

bool QuillmarUpdateManifestPolicy::validate(const ManifestFields& manifest) {
    if (manifest.schemaVersion != kManifestSchema) return false;
    if (manifest.channel != kChannel) return false;
    if (manifest.platform != kPlatform) return false;
    // Comes before the name and URL rules, so the version parts that enter the package name hold
    // only digits and dots; a slash cannot reach the download path.
    for (std::string_view version : {manifest.minimumMacOS, manifest.version, manifest.bundleVersion})
        if (!numericComponents(version)) return false;
    // Both ends are allowed: from 1 byte up to 500 × 1048576 = 524288000 bytes.
    if (manifest.sizeBytes < kMinimumPackageBytes || manifest.sizeBytes > kMaximumPackageBytes) return false;
    if (!isDigest(manifest.sha256)) return false;
    if (manifest.fileName != expectedFileName(manifest.version, manifest.bundleVersion)) return false;
    return artifactURLIsTrusted(manifest.artifactURL, manifest.fileName);
}

std::string QuillmarUpdateManifestPolicy::signatureURL(std::string_view artifactURL) {
    // The suffix lands on the path only when the URL has no query or fragment, which `validate`
    // ensures for the artifact URL it accepts.
    return std::string(artifactURL) + std::string(kSignatureSuffix);
}

}  // namespace quillmar::shared
