/*
 * Pins down which update manifests are accepted: first the rules one by one (address, HTTP status,
 * number format, package name, minimum system), then whole manifests put through Policy::validate.
 * The whole-manifest cases start from a Manifest that passes and bend it in one respect, so a
 * refusal can be put down to that change. Addresses are built from Policy::releaseHost(), which
 * keeps the cases in step with the host the policy uses. The remaining tests cover the URL parser
 * and the reader of the system's product version.
 */
#include <gtest/gtest.h>

#include "shared/Update/QuillmarUpdateManifestPolicy.h"
#include "shared/Update/UrlComponents.h"

namespace quillmar::testing {
namespace {

using Policy = shared::QuillmarUpdateManifestPolicy;
using platform::OperatingSystemVersionNumber;

// Plays the running system, so the minimum-version tests give the same result on whatever machine
// runs them. An empty optional plays a system whose version cannot be told.
class FixedSystemVersion final : public platform::OperatingSystemVersion {
public:
    explicit FixedSystemVersion(std::optional<OperatingSystemVersionNumber> version) : version_(version) {}
    std::optional<OperatingSystemVersionNumber> operatingSystemVersion() const override { return version_; }

private:
    std::optional<OperatingSystemVersionNumber> version_;
};

// Pieces joined into one text (GCC 12 misreads a chain of "+" on literals as out of bounds).
std::string join(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (auto piece : pieces) text += piece;
    return text;
}

// Takes the file name as an argument so that a case which renames the package can rebuild a
// matching address.
std::string artifactURL(const std::string& fileName) {
    return join({"https://", Policy::releaseHost(), "/downloads/", fileName});
}

// The defaults depend on each other: version 2.0.5 and build 42 give the name
// Quillmar-2.0.5.42.pkg, and url must end in that same name. Changing one of them alone makes the
// manifest invalid.
struct Manifest {
    std::string schemaVersion = "quillmar_release_manifest.v1";
    std::string channel = "stable";
    std::string platform = "macos";
    std::string minimumMacOS = "13.0";
    std::string version = "2.0.5";
    std::string bundleVersion = "42";
    std::string fileName = "Quillmar-2.0.5.42.pkg";
    std::string url = artifactURL("Quillmar-2.0.5.42.pkg");
    std::string sha256 = std::string(64, 'a');
    std::int64_t sizeBytes = 1000;

    // The fields go to the policy by position and nearly all are strings, so a swapped pair would
    // still compile. Keep this order in step with the policy's own.
    bool valid() const {
        return Policy::validate(
            {schemaVersion, channel, platform, minimumMacOS, version, bundleVersion, fileName, url, sha256, sizeBytes});
    }
};

TEST(QuillmarUpdateManifestPolicy, TheTrustedManifestAddressIsTheServersLatestJson) {
    EXPECT_EQ(Policy::trustedManifestURL(), join({"https://", Policy::releaseHost(), "/downloads/latest.json"}));
    EXPECT_TRUE(Policy::isTrustedManifestURL(Policy::trustedManifestURL()));
    // A bare "?" or the default port written out still points at the same server, yet neither
    // spelling is accepted as the manifest address.
    EXPECT_FALSE(Policy::isTrustedManifestURL(Policy::trustedManifestURL() + "?"));
    EXPECT_FALSE(Policy::isTrustedManifestURL(join({"https://", Policy::releaseHost(), ":443/downloads/latest.json"})));
    // The address cases further down upper-case this host to get a second spelling of it, which
    // works because the original has no capitals. The cast is needed because isupper is undefined
    // for negative char values.
    for (char c : Policy::releaseHost()) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(Policy::isSuccessfulHTTPStatus(200));
    // Other success codes are refused too: a 204 has no body, for example, and a 206 carries only
    // part of one.
    for (int status : {201, 203, 204, 206, 301, 404}) EXPECT_FALSE(Policy::isSuccessfulHTTPStatus(status)) << status;
}

TEST(QuillmarUpdateManifestPolicy, NumericComponentsAcceptOnlyDotsAndDigits) {
    using Numbers = std::optional<std::vector<std::int64_t>>;
    // The two long numbers sit on either side of the largest 64-bit signed value: the first is
    // read in full, the next one up yields no value instead of wrapping round. Leading zeros are
    // allowed and dropped, so "007" is 7. An empty part anywhere spoils the whole text.
    const std::pair<const char*, Numbers> cases[] = {
        {"1.2.3", std::vector<std::int64_t>{1, 2, 3}},
        {"007", std::vector<std::int64_t>{7}},
        {"9223372036854775807", std::vector<std::int64_t>{9223372036854775807}},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"1.", std::nullopt},
        {".1", std::nullopt},
        {"1..2", std::nullopt},
        {"1.x", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1.2 ", std::nullopt},
        {"١", std::nullopt},  // an Arabic-Indic digit is a digit, but not an ASCII one
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Policy::numericComponents(text), expected) << text;
}

TEST(QuillmarUpdateManifestPolicy, ThePackageNameCarriesVersionAndBuild) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"2.0.5.7.1", "1", "Quillmar-2.0.5.7.1.pkg"},  // legacy: the build is already inside
        {"2.0.5.7", "1", "Quillmar-2.0.5.7.1.pkg"},    // four parts are not the legacy form
        {"2.0.5", "42", "Quillmar-2.0.5.42.pkg"},     {"1.2.3.4.5", "7", "Quillmar-1.2.3.4.5.7.pkg"},
        {"1.2.3", "1", "Quillmar-1.2.3.1.pkg"},
    };
    for (const auto& [version, build, name] : cases) EXPECT_EQ(Policy::expectedFileName(version, build), name);
}

TEST(QuillmarUpdateManifestPolicy, TheMinimumSystemIsComparedWithTheRunningOne) {
    // Parts that the minimum leaves out count as zero: "13" and "13.0.0" both match 13.0.0, while
    // "13.0.1" asks for more. In the same way "14.2" lies below the running 14.2.1.
    const FixedSystemVersion ventura(OperatingSystemVersionNumber{13, 0, 0});
    const FixedSystemVersion sonoma(OperatingSystemVersionNumber{14, 2, 1});
    const FixedSystemVersion unknown(std::nullopt);
    EXPECT_TRUE(Policy::isSupportedMinimumMacOS("13", ventura));
    EXPECT_TRUE(Policy::isSupportedMinimumMacOS("13.0.0", ventura));
    EXPECT_FALSE(Policy::isSupportedMinimumMacOS("13.0.1", ventura));
    EXPECT_TRUE(Policy::isSupportedMinimumMacOS("14.2", sonoma));
    EXPECT_TRUE(Policy::isSupportedMinimumMacOS("14.2.1", sonoma));
    EXPECT_FALSE(Policy::isSupportedMinimumMacOS("14.3", sonoma));
    EXPECT_FALSE(Policy::isSupportedMinimumMacOS("13.0.0.1", sonoma)) << "more than three parts";
    EXPECT_FALSE(Policy::isSupportedMinimumMacOS("13.x", sonoma));
    EXPECT_FALSE(Policy::isSupportedMinimumMacOS("", sonoma));
    EXPECT_FALSE(Policy::isSupportedMinimumMacOS("13", unknown)) << "an unknown system is never new enough";
}

TEST(QuillmarUpdateManifestPolicy, AManifestMustKeepEveryRule) {
    EXPECT_TRUE(Manifest().valid());
    const std::string host = Policy::releaseHost();
    std::string upperHost = host;
    for (auto& c : upperHost) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        // Edits a fresh, valid manifest in place; a row that changes nothing relevant would
        // therefore come out valid.
        std::function<void(Manifest&)> change;
        bool valid;
    };
    // Both size limits are inclusive: 1 byte passes and 0 does not, and 524,288,000 (500 * 1024 *
    // 1024) passes while one byte more does not.
    const Case cases[] = {
        {"another schema", [](Manifest& m) { m.schemaVersion = "quillmar_release_manifest.v2"; }, false},
        {"schema in capitals", [](Manifest& m) { m.schemaVersion = "QUILLMAR_RELEASE_MANIFEST.V1"; }, false},
        {"beta channel", [](Manifest& m) { m.channel = "beta"; }, false},
        {"another platform", [](Manifest& m) { m.platform = "linux"; }, false},
        {"minimum macOS 13.x", [](Manifest& m) { m.minimumMacOS = "13.x"; }, false},
        {"version with a trailing dot", [](Manifest& m) { m.version = "2.0."; }, false},
        {"empty build", [](Manifest& m) { m.bundleVersion = ""; }, false},
        {"size 0", [](Manifest& m) { m.sizeBytes = 0; }, false},
        {"size 1", [](Manifest& m) { m.sizeBytes = 1; }, true},
        {"size 500 MiB", [](Manifest& m) { m.sizeBytes = 524'288'000; }, true},
        {"size 500 MiB + 1", [](Manifest& m) { m.sizeBytes = 524'288'001; }, false},
        {"file name of another build",
         [](Manifest& m) {
             m.fileName = "Quillmar-2.0.5.41.pkg";
             // The address follows the new name, so file name and address still agree and the only
             // conflict left is build 41 against bundleVersion 42.
             m.url = artifactURL(m.fileName);
         },
         false},
    };
    for (const auto& c : cases) {
        // A new manifest for each row keeps one row's change from leaking into the next.
        Manifest manifest;
        c.change(manifest);
        EXPECT_EQ(manifest.valid(), c.valid) << c.name;
    }

    // The package's digest, the manifest's other fields as they stand.
    struct DigestCase {
        const char* name;
        std::string sha256;
        bool valid;
    };
    // The digest must be exactly 64 hex digits, in capitals or not. The rows with a space and with
    // "g" keep the length at 64, so only the character can be at fault; the line feed follows 64
    // good digits, a place where some pattern matchers let a final newline slip through.
    const DigestCase digests[] = {
        {"upper-case digest", std::string(64, 'F'), true},
        {"63 digits", std::string(63, 'a'), false},
        {"65 digits", std::string(65, 'a'), false},
        {"a space in the digest", join({std::string(63, 'a'), " "}), false},
        {"a line feed after the digest", join({std::string(64, 'a'), "\n"}), false},
        {"a non-hex digit", join({std::string(63, 'a'), "g"}), false},
    };
    for (const auto& c : digests) {
        Manifest manifest;
        manifest.sha256 = c.sha256;
        EXPECT_EQ(manifest.valid(), c.valid) << c.name;
    }

    // The package's address, the manifest's other fields as they stand.
    const Manifest standard;
    const std::string& file = standard.fileName;
    struct AddressCase {
        const char* name;
        std::string url;
        bool valid;
    };
    // The file name is right in every row, so the verdict rests on the rest of the address or on
    // its spelling. Host names may differ in case, but scheme and path may not. "%2E" stands for a
    // dot and would name the same file, yet it is refused because the address must be spelled as
    // expected.
    const AddressCase addresses[] = {
        {"upper-case host", join({"https://", upperHost, "/downloads/", file}), true},
        {"upper-case scheme", join({"HTTPS://", host, "/downloads/", file}), false},
        {"http", join({"http://", host, "/downloads/", file}), false},
        {"another host", join({"https://elsewhere.example/downloads/", file}), false},
        {"a host that only ends like ours", join({"https://evil", host, "/downloads/", file}), false},
        {"explicit port 443", join({"https://", host, ":443/downloads/", file}), false},
        {"empty user", join({"https://@", host, "/downloads/", file}), false},
        {"user and password", join({"https://a:b@", host, "/downloads/", file}), false},
        {"empty query", join({standard.url, "?"}), false},
        {"empty fragment", join({standard.url, "#"}), false},
        {"a trailing slash", join({standard.url, "/"}), false},
        {"capital D", join({"https://", host, "/Downloads/", file}), false},
        {"a sub-folder", join({"https://", host, "/downloads/sub/", file}), false},
        {"climbing out", join({"https://", host, "/downloads/../", file}), false},
        {"a relative reference", join({"/downloads/", file}), false},
        {"an encoded name", join({"https://", host, "/downloads/Quillmar-2.0.5.42%2Epkg"}), false},
    };
    for (const auto& c : addresses) {
        Manifest manifest;
        manifest.url = c.url;
        EXPECT_EQ(manifest.valid(), c.valid) << c.name;
    }
}

TEST(UrlComponents, TellsAnEmptyPartFromAMissingOne) {
    // This address ends in "?#", which gives it a query and a fragment that are present but empty.
    // The user has no colon behind it, so the password is missing altogether.
    auto url = shared::UrlComponents::parse("https://user@Host.example:8443/a/b%20c?#");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->user, "user");
    EXPECT_FALSE(url->password);
    // The parts come back as written: the host keeps its capital, the port is text and "%20" in
    // the path is not decoded.
    EXPECT_EQ(url->host, "Host.example");
    EXPECT_EQ(url->port, "8443");
    EXPECT_EQ(url->path, "/a/b%20c");
    EXPECT_EQ(url->query, "");
    EXPECT_EQ(url->fragment, "");

    auto plain = shared::UrlComponents::parse("https://host/p");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->user || plain->port || plain->query || plain->fragment);

    // These fail for different reasons: no scheme, a raw space, a percent sign without two hex
    // digits behind it, and a scheme that starts with a digit.
    for (const char* bad : {"no scheme", "/relative", "https://host/a b", "https://host/%zz", "1https://host/"})
        EXPECT_FALSE(shared::UrlComponents::parse(bad)) << bad;
    // isReference also takes an address without a scheme, which parse refuses, but a raw space is
    // wrong in both.
    EXPECT_TRUE(shared::UrlComponents::isReference("/downloads/x.pkg"));
    EXPECT_FALSE(shared::UrlComponents::isReference("https://host/a b"));
}

TEST(SystemVersionPlist, ReadsTheSimulatedMacsProductVersion) {
    using platform::SystemVersionPlist;
    EXPECT_EQ(SystemVersionPlist::parseProductVersion("14.2.1"), (OperatingSystemVersionNumber{14, 2, 1}));
    // Missing parts are filled with zeros, so "15" becomes 15.0.0; a fourth part or an empty one
    // gives no version at all.
    EXPECT_EQ(SystemVersionPlist::parseProductVersion("15"), (OperatingSystemVersionNumber{15, 0, 0}));
    for (const char* bad : {"", "14.", "14.2.1.0", "x", "14.-1", " 14"})
        EXPECT_FALSE(SystemVersionPlist::parseProductVersion(bad)) << bad;
    // A file that cannot be read yields an empty optional, the case the policy answers with "not
    // supported".
    EXPECT_FALSE(SystemVersionPlist("/nonexistent/SystemVersion.plist").operatingSystemVersion());
}

}  // namespace
}  // namespace quillmar::testing
