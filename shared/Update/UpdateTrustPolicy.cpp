/*
 * Decides whether an installer package comes from the expected team and whether its version is
 * newer than the installed one. Tool reports are cut into trimmed lines and matched line by line;
 * versions and builds are turned into number lists and compared position by position. The
 * functions keep no state, and text that cannot be read as numbers gives a refusal rather than a
 * guess.
 */
#include "shared/Update/UpdateTrustPolicy.h"

#include <algorithm>
#include <charconv>

#include "shared/Text/UnicodeText.h"

namespace quillmar::shared {
namespace {

bool hasLine(const std::vector<std::string>& lines, std::string_view wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

bool hasLineFramedBy(const std::vector<std::string>& lines, std::string_view prefix, std::string_view suffix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        // The length test stops prefix and suffix from sharing characters: with prefix "ab" and
        // suffix "bc", the line "abc" has three characters, fewer than four, and does not match.
        return line.size() >= prefix.size() + suffix.size() && line.starts_with(prefix) && line.ends_with(suffix);
    });
}

}  // namespace

std::vector<std::string> UpdateTrustPolicy::normalizedLines(std::string_view text) {
    return shared::UnicodeText::trimmedLines(text);
}

bool UpdateTrustPolicy::hasExpectedInstallerIdentity(std::string_view spctlOutput, std::string_view signatureOutput,
                                                     std::string_view teamID) {
    const auto assessment = normalizedLines(spctlOutput);
    const auto signature = normalizedLines(signatureOutput);
    // The parentheses make the whole identifier count: a longer one that merely ends with the same
    // characters does not match.
    const std::string teamSuffix = "(" + std::string(teamID) + ")";
    // Both reports must agree. A missing line in either one makes the result false, since nothing
    // here weighs one report against the other.
    return hasLine(assessment, "source=Notarized Developer ID") &&
           hasLineFramedBy(assessment, "origin=Developer ID Installer:", teamSuffix) &&
           hasLine(signature, "Status: signed by a developer certificate issued by Apple for distribution") &&
           hasLine(signature, "Notarization: trusted by the Apple notary service") &&
           hasLineFramedBy(signature, "1. Developer ID Installer:", teamSuffix);
}

std::optional<std::vector<std::int64_t>> UpdateTrustPolicy::numericComponents(std::string_view text) {
    std::vector<std::int64_t> components;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('.', start);
        std::string_view piece =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // An empty piece refuses the whole text, so "", "1..2" and "1." all give nothing. The
        // digit test also keeps out a minus sign, which from_chars would accept.
        if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        std::int64_t value = 0;
        auto [rest, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // Digits alone do not guarantee a value: a run too large for 64 signed bits sets the error
        // here.
        if (error != std::errc() || rest != piece.data() + piece.size()) return std::nullopt;
        components.push_back(value);
        if (end == std::string_view::npos) return components;
        start = end + 1;
    }
}

UpdateTrustPolicy::Order UpdateTrustPolicy::compare(const std::vector<std::int64_t>& left,
                                                    const std::vector<std::int64_t>& right) {
    const std::size_t count = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t a = i < left.size() ? left[i] : 0;
        const std::int64_t b = i < right.size() ? right[i] : 0;
        if (a > b) return Order::descending;
        if (a < b) return Order::ascending;
    }
    return Order::same;
}

bool UpdateTrustPolicy::isStrictlyNewer(std::string_view candidateVersion, std::string_view candidateBuild,
                                        std::string_view installedVersion, std::string_view installedBuild) {
    auto version = numericComponents(candidateVersion);
    auto build = numericComponents(candidateBuild);
    auto oldVersion = numericComponents(installedVersion);
    auto oldBuild = numericComponents(installedBuild);
    // An unreadable number on either side means not newer, so no update is offered on a comparison
    // that could not be made.
    if (!version || !build || !oldVersion || !oldBuild) return false;

    // A release whose build was folded into its version ("2.4.318.2" build "1") compares as
    // the installed version with the folded part as its build.
    const bool folded = *build == std::vector<std::int64_t>{1} && version->size() >= oldVersion->size() + 2 &&
                        std::equal(oldVersion->begin(), oldVersion->end(), version->begin());
    if (folded) {
        // The tail must be copied out before the next assignment shortens the version and drops
        // it.
        build = std::vector<std::int64_t>(version->begin() + static_cast<std::ptrdiff_t>(oldVersion->size()),
                                          version->end());
        version = oldVersion;
    }
    switch (compare(*version, *oldVersion)) {
        case Order::descending:
            return true;
        case Order::ascending:
            return false;
        case Order::same:
            // The build decides only between equal versions, and an equal build is not newer, so
            // the installed release never replaces itself.
            return compare(*build, *oldBuild) == Order::descending;
    }
    return false;
}

// Checks the shape without converting, so a run of digits too long for 64 bits passes here
// although numericComponents refuses it. Empty text fails even when the minimum is 0.
bool UpdateTrustPolicy::isDottedNumber(std::string_view text, std::size_t minimumPieces) {
    std::size_t pieces = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('.', start);
        std::string_view piece =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        ++pieces;
        if (end == std::string_view::npos) return pieces >= minimumPieces;
        start = end + 1;
    }
}

bool UpdateTrustPolicy::isLowercaseHexDigest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace quillmar::shared
