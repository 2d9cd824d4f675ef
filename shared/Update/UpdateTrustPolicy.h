#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::shared {

// Pure text rules of the update installer: reading the package assessment and signature
// reports, and ordering dotted numeric versions and builds.
class UpdateTrustPolicy {
public:
    enum class Order { ascending, same, descending };

    // The non-empty lines of the text, each trimmed, in order. Every Unicode line break
    // counts (CR LF is one break).
    static std::vector<std::string> normalizedLines(std::string_view text);

    // True when the assessment accepted a notarized installer package of the team and the
    // signature report names the team's installer certificate and the notary's trust.
    static bool hasExpectedInstallerIdentity(std::string_view spctlOutput, std::string_view signatureOutput,
                                             std::string_view teamID);

    // "1.10.0" -> [1, 10, 0]; nothing unless every "."-separated piece is decimal digits
    // that fit a signed 64-bit integer.
    static std::optional<std::vector<std::int64_t>> numericComponents(std::string_view text);

    // Missing positions count as 0, so [1, 2] and [1, 2, 0] are the same.
    static Order compare(const std::vector<std::int64_t>& left, const std::vector<std::int64_t>& right);

    static bool isStrictlyNewer(std::string_view candidateVersion, std::string_view candidateBuild,
                                std::string_view installedVersion, std::string_view installedBuild);

    // `minimumPieces` or more "."-separated runs of decimal digits ("1.4.2"; a build "58").
    static bool isDottedNumber(std::string_view text, std::size_t minimumPieces);
    // A SHA-256 as the installer writes it: 64 lower-case hex digits.
    static bool isLowercaseHexDigest(std::string_view text);
};

}  // namespace quillmar::shared
