/*
 * Pins down the rules by which an update is judged, using plain strings with no files or
 * processes. The first tests cover the small steps: splitting tool output into lines, reading
 * dotted numbers, checking digests and ordering number lists. The later ones cover the decisions:
 * whether a release is strictly newer than the installed one, and whether two tool reports
 * together name the expected installer signer. Malformed input is expected to give an empty or
 * false result, not an exception.
 */
#include <gtest/gtest.h>

#include "shared/Update/UpdateTrustPolicy.h"

namespace quillmar::testing {
namespace {

using shared::UpdateTrustPolicy;

TEST(UpdateTrustPolicy, NormalizedLines) {
    EXPECT_EQ(shared::UpdateTrustPolicy::normalizedLines("  a \r\n\r\n b\tc \u2028d\u0085e\u2029\vf\fg\r"),
              (std::vector<std::string>{"a", "b\tc", "d", "e", "f", "g"}));
    EXPECT_TRUE(shared::UpdateTrustPolicy::normalizedLines(" \n\t\n").empty());
}

TEST(UpdateTrustPolicy, NumericComponents) {
    // Leading zeros carry no weight: "01" reads as 1.
    EXPECT_EQ(shared::UpdateTrustPolicy::numericComponents("1.10.01"), (std::vector<std::int64_t>{1, 10, 1}));
    // This is the largest 64-bit signed value. One more, in the list below, is refused instead of
    // wrapping to a negative number.
    EXPECT_EQ(shared::UpdateTrustPolicy::numericComponents("9223372036854775807"),
              (std::vector<std::int64_t>{9223372036854775807}));
    for (const char* bad :
         {"", ".", "1.", ".1", "1..2", "1.2b", "+1", "-1", " 1", "1 ", "1.4b", "9223372036854775808", "1,2"})
        EXPECT_FALSE(shared::UpdateTrustPolicy::numericComponents(bad)) << bad;
}

// The shapes the manual transaction, the identity probe and the package checks accept.
TEST(UpdateTrustPolicy, DottedNumbersAndDigests) {
    // minimumPieces is the least number of dot-separated parts: "1" is refused when 2 are asked
    // for, "58" passes with 1, and "1.4.2" passes with 2 because more are allowed.
    struct Row {
        const char* text;
        std::size_t minimumPieces;
        bool dotted;
    };
    const Row rows[] = {
        {"58", 1, true},  {"1.4.2", 2, true}, {"1.4", 2, true},  {"20260923.1", 1, true}, {"1", 2, false},
        {"", 1, false},   {"1.", 1, false},   {".1", 1, false},  {"1..2", 1, false},      {"1.4b", 1, false},
        {"+1", 1, false}, {" 1", 1, false},   {"1,2", 1, false}, {"-1.2", 1, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(shared::UpdateTrustPolicy::isDottedNumber(row.text, row.minimumPieces), row.dotted)
            << row.text << " of " << row.minimumPieces;

    const std::string digest(64, 'a');
    EXPECT_TRUE(shared::UpdateTrustPolicy::isLowercaseHexDigest(digest));
    // Covers both ends of the accepted characters, 0 and f, at the right length.
    EXPECT_TRUE(shared::UpdateTrustPolicy::isLowercaseHexDigest(std::string(32, '0') + std::string(32, 'f')));
    EXPECT_FALSE(shared::UpdateTrustPolicy::isLowercaseHexDigest(digest.substr(1)));
    EXPECT_FALSE(shared::UpdateTrustPolicy::isLowercaseHexDigest(digest + "a"));
    EXPECT_FALSE(shared::UpdateTrustPolicy::isLowercaseHexDigest(std::string(64, 'A')));
    // Dropping one character and adding "g" keeps the length at 64, so the bad character alone
    // causes the refusal.
    EXPECT_FALSE(shared::UpdateTrustPolicy::isLowercaseHexDigest(digest.substr(1) + "g"));
    EXPECT_FALSE(shared::UpdateTrustPolicy::isLowercaseHexDigest(""));
}

TEST(UpdateTrustPolicy, Compare) {
    using Order = shared::UpdateTrustPolicy::Order;
    // The shorter list counts as filled up with zeros, so 1.2 equals 1.2.0, and the empty list
    // equals {0, 0} below.
    EXPECT_EQ(shared::UpdateTrustPolicy::compare({1, 2}, {1, 2, 0}), Order::same);
    // The result describes the left list against the right: descending means the left is the
    // greater. Parts compare as numbers, so 10 beats 9, which a text comparison would reverse.
    EXPECT_EQ(shared::UpdateTrustPolicy::compare({1, 10}, {1, 9}), Order::descending);
    EXPECT_EQ(shared::UpdateTrustPolicy::compare({1, 9}, {1, 10}), Order::ascending);
    EXPECT_EQ(shared::UpdateTrustPolicy::compare({1, 2, 0, 1}, {1, 2}), Order::descending);
    EXPECT_EQ(shared::UpdateTrustPolicy::compare({}, {0, 0}), Order::same);
}

TEST(UpdateTrustPolicy, StrictlyNewer) {
    struct Row {
        const char* version;
        const char* build;
        const char* installedVersion;
        const char* installedBuild;
        bool newer;
    };
    const Row rows[] = {
        {"1.2", "5", "1.2.0", "5", false},
        {"1.10", "1", "1.9", "7", true},
        {"1.9", "8", "1.9", "7", true},
        {"1.9", "7", "1.9", "7", false},
        {"1.8", "99", "1.9", "7", false},
        {"1.9", "7.1", "1.9", "7", true},
        // Folded builds.
        {"2.4.318.2", "1", "2.4", "317", true},
        {"2.4.300.0", "1", "2.4", "317", false},
        {"2.4.1", "1", "2.4", "317", true},
        {"2.5.1.0", "1", "2.4", "317", true},
        // Not versions at all.
        {"1.2 ", "5", "1.0", "1", false},
        {"1.2", "+5", "1.0", "1", false},
        {"1.2", "5", "1..0", "1", false},
        {"1.2.", "5", "1.0", "1", false},
        {"", "5", "1.0", "1", false},
        {"1.4b", "1", "1.4", "1", false},
        {"2.0", "1", "1.0", "", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(shared::UpdateTrustPolicy::isStrictlyNewer(row.version, row.build, row.installedVersion,
                                                             row.installedBuild),
                  row.newer)
            << row.version << " (" << row.build << ") against " << row.installedVersion << " (" << row.installedBuild
            << ")";
    }
}

TEST(UpdateTrustPolicy, InstallerIdentity) {
    const std::string assessment =
        "/path/Quillmar.pkg: accepted\nsource=Notarized Developer ID\n"
        "origin=Developer ID Installer: Fernhollow (T7KXW3PJ58)\n";
    // The indentation, the CRLF and the spaces after the certificate line are deliberate parts of
    // the sample: the identity must be recognised despite them.
    const std::string signature =
        "Package \"Quillmar.pkg\":\n"
        "   Status: signed by a developer certificate issued by Apple for distribution\r\n"
        "   Notarization: trusted by the Apple notary service\n"
        "   Certificate Chain:\n"
        "    1. Developer ID Installer: Fernhollow (T7KXW3PJ58)  \n";
    EXPECT_TRUE(shared::UpdateTrustPolicy::hasExpectedInstallerIdentity(assessment, signature, "T7KXW3PJ58"));
    EXPECT_FALSE(shared::UpdateTrustPolicy::hasExpectedInstallerIdentity(assessment, signature, "ZZZZZZZZZZ"));

    // Takes the text by value, so the samples stay whole for the next check. If the part is not in
    // the text, erase throws std::out_of_range, so a sample edited out of step fails the test
    // instead of passing unnoticed.
    auto without = [](std::string text, const std::string& part) {
        text.erase(text.find(part), part.size());
        return text;
    };
    EXPECT_FALSE(shared::UpdateTrustPolicy::hasExpectedInstallerIdentity(
        without(assessment, "source=Notarized Developer ID"), signature, "T7KXW3PJ58"));
    // The assessment names another signer while the signature report still names the expected one;
    // agreement from one report is not enough.
    EXPECT_FALSE(shared::UpdateTrustPolicy::hasExpectedInstallerIdentity(
        "source=Notarized Developer ID\norigin=Developer ID Installer: Other (ABCDEFGHIJ)\n", signature, "T7KXW3PJ58"));
    EXPECT_FALSE(shared::UpdateTrustPolicy::hasExpectedInstallerIdentity(
        assessment, without(signature, "Notarization: trusted by the Apple notary service"), "T7KXW3PJ58"));
    EXPECT_FALSE(shared::UpdateTrustPolicy::hasExpectedInstallerIdentity(
        assessment, without(signature, "1. Developer ID Installer: Fernhollow (T7KXW3PJ58)"), "T7KXW3PJ58"));
    EXPECT_FALSE(shared::UpdateTrustPolicy::hasExpectedInstallerIdentity(assessment, "", "T7KXW3PJ58"));
}

}  // namespace
}  // namespace quillmar::testing
