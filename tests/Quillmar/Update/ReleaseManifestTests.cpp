// The release manifest as the app reads it, the version rules, and the bundle's version keys.
#include <gtest/gtest.h>

#include <fstream>

#include "Quillmar/Update/InfoPlistAppVersion.h"
#include "Quillmar/Update/QuillmarPreparedUpdate.h"
#include "Quillmar/Update/QuillmarUpdateService.h"
#include "Quillmar/Update/QuillmarUpdateVersionPolicy.h"
#include "platform/plist/PropertyList.h"
#include "shared/Update/QuillmarUpdateManifestPolicy.h"
#include "tests/Quillmar/Update/UpdateFakes.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using settings::ManifestDecodingError;
using settings::QuillmarReleaseManifest;
using settings::QuillmarUpdateError;
using settings::QuillmarUpdateService;
using settings::QuillmarUpdateVersionPolicy;
using settings::UpdateFailure;
using Json = nlohmann::json;

// The valid document that the tests start from. The version and the build appear again in the file
// name and the URL, so a case that changes one of them alone makes the document disagree with
// itself. The released_at text is no date, which shows that decoding passes over that key.
Json manifestJson() {
    const std::string host = shared::QuillmarUpdateManifestPolicy::releaseHost();
    return {{"schema_version", "quillmar_release_manifest.v1"},
            {"channel", "stable"},
            {"version", "2.1.0"},
            {"bundle_version", "7"},
            {"platform", "macos"},
            {"minimum_macos", "13"},
            {"released_at", "ignored"},
            {"artifact",
             {{"file_name", "Quillmar-2.1.0.7.pkg"},
              {"url", "https://" + host + "/downloads/Quillmar-2.1.0.7.pkg"},
              {"sha256", std::string(64, 'c')},
              {"size_bytes", 2048}}}};
}

// The manifest's document after `change`.
std::string changedManifest(const std::function<void(Json&)>& change) {
    auto j = manifestJson();
    change(j);
    return j.dump();
}

UpdateFailure failureOf(const QuillmarUpdateService::ManifestResult& result) {
    // Throws std::bad_variant_access when the result holds a manifest, so the loops below first
    // assert that it is a failure and can then name the case.
    return std::get<UpdateFailure>(result);
}

TEST(QuillmarReleaseManifest, DecodesEveryFieldAndIgnoresTheRest) {
    auto decoded = QuillmarReleaseManifest::decode(manifestJson().dump());
    ASSERT_TRUE(std::holds_alternative<QuillmarReleaseManifest>(decoded));
    const auto& manifest = std::get<QuillmarReleaseManifest>(decoded);
    EXPECT_EQ(manifest.version, "2.1.0");
    EXPECT_EQ(manifest.bundleVersion, "7");
    EXPECT_EQ(manifest.minimumMacOS, "13");
    EXPECT_EQ(manifest.artifact.fileName, "Quillmar-2.1.0.7.pkg");
    EXPECT_EQ(manifest.artifact.sizeBytes, 2048);
}

TEST(QuillmarReleaseManifest, AMalformedDocumentIsTheDecodersErrorNotARuleBroken) {
    const FixedSystemVersion system;
    struct Case {
        const char* name;
        std::string document;
    };
    // Raw strings are used where the document cannot come from dump(): the first is cut off, and
    // the last holds the byte 0xff, on which dump() would throw. The size 18446744073709551615 is
    // 2^64 - 1, which nlohmann reads as an unsigned integer but which lies above the largest
    // signed 64-bit value, 2^63 - 1.
    const Case cases[] = {
        {"not JSON", "{\"schema_version\": "},
        {"an array", "[]"},
        {"no artifact", changedManifest([](Json& j) { j.erase("artifact"); })},
        {"no minimum_macos", changedManifest([](Json& j) { j.erase("minimum_macos"); })},
        {"size as a string", changedManifest([](Json& j) { j["artifact"]["size_bytes"] = "2048"; })},
        {"size as a fraction", changedManifest([](Json& j) { j["artifact"]["size_bytes"] = 20.5; })},
        {"size beyond 64 bits",
         changedManifest([](Json& j) { j["artifact"]["size_bytes"] = 18446744073709551615ull; })},
        {"version null", changedManifest([](Json& j) { j["version"] = nullptr; })},
        {"url not a URL", changedManifest([](Json& j) { j["artifact"]["url"] = "https://host/a b"; })},
        {"url empty", changedManifest([](Json& j) { j["artifact"]["url"] = ""; })},
        {"invalid UTF-8", "{\"schema_version\": \"\xff\"}"},
    };
    for (const auto& c : cases) {
        auto result = QuillmarUpdateService::validatedManifest(c.document, system);
        ASSERT_TRUE(std::holds_alternative<UpdateFailure>(result)) << c.name;
        EXPECT_TRUE(std::holds_alternative<ManifestDecodingError>(failureOf(result))) << c.name;
    }
}

TEST(QuillmarReleaseManifest, ValidationRefusesEveryBrokenRuleAlike) {
    FixedSystemVersion system;
    // The unchanged document has to pass first. Otherwise a case below could be refused for a
    // reason other than its own change.
    ASSERT_TRUE(std::holds_alternative<QuillmarReleaseManifest>(
        QuillmarUpdateService::validatedManifest(manifestJson().dump(), system)));
    const auto untrusted = UpdateFailure(QuillmarUpdateError::of(QuillmarUpdateError::Case::untrustedManifest));
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
    };
    // Each change leaves a document that still decodes, so the refusal comes from a rule and not
    // from the decoder. The oversized case is 524,288,001 bytes, one more than 500 MiB (500 * 1024
    // * 1024 = 524,288,000).
    const Case cases[] = {
        {"beta channel", [](Json& j) { j["channel"] = "beta"; }},
        {"a relative url", [](Json& j) { j["artifact"]["url"] = "/downloads/Quillmar-2.1.0.7.pkg"; }},
        {"another origin",
         [](Json& j) { j["artifact"]["url"] = "https://elsewhere.example/downloads/Quillmar-2.1.0.7.pkg"; }},
        {"oversized", [](Json& j) { j["artifact"]["size_bytes"] = 524'288'001; }},
        {"a file name with a folder", [](Json& j) { j["artifact"]["file_name"] = "x/Quillmar-2.1.0.7.pkg"; }},
        {"a newer system needed", [](Json& j) { j["minimum_macos"] = "15"; }},
    };
    for (const auto& c : cases) {
        auto document = manifestJson();
        c.change(document);
        auto result = QuillmarUpdateService::validatedManifest(document.dump(), system);
        ASSERT_TRUE(std::holds_alternative<UpdateFailure>(result)) << c.name;
        EXPECT_EQ(failureOf(result), untrusted) << c.name;
    }
    // This comes after the loop because the cases need a known system version. The document is the
    // one that passed above, so the missing version alone causes the refusal.
    system.version.reset();
    EXPECT_EQ(failureOf(QuillmarUpdateService::validatedManifest(manifestJson().dump(), system)), untrusted)
        << "a system whose version is unknown is offered nothing";
}

TEST(QuillmarUpdateVersionPolicy, ComparesVersionThenBuildByNumber) {
    using Ordering = QuillmarUpdateVersionPolicy::Ordering;
    // A missing part counts as zero, so 1.2 equals 1.2.0. Parts compare as numbers: 10 is above 9,
    // where a comparison as text would put "10" first.
    EXPECT_EQ(QuillmarUpdateVersionPolicy::compare({1, 2}, {1, 2, 0}), Ordering::same);
    EXPECT_EQ(QuillmarUpdateVersionPolicy::compare({1, 10}, {1, 9}), Ordering::descending);
    EXPECT_EQ(QuillmarUpdateVersionPolicy::compare({1, 9}, {1, 10}), Ordering::ascending);

    struct Case {
        const char *mv, *mb, *iv, *ib;
        bool newer;
    };
    const Case cases[] = {
        {"1.2.0", "5", "1.2", "5", false},     // same version and build
        {"1.2.0", "6", "1.2", "5", true},      // a later build
        {"1.1.9", "99", "1.2", "5", false},    // an older version whatever its build
        {"1.3", "1", "1.2", "5", true},        // a newer version whatever its build
        {"3.1.13.0", "1", "3.1", "12", true},  // legacy: version 3.1 build 13.0
        {"3.1.12.0", "1", "3.1", "12", false},
        {"3.1.5", "1", "3.1", "12", true},  // one part more is not the legacy
                                            // form
        {"1.x", "6", "1.2", "5", false},
        {"1.3", "6", "1.2", "", false},
        {"1.3", "6", "abc", "5", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuillmarUpdateVersionPolicy::isNewer(c.mv, c.mb, c.iv, c.ib), c.newer)
            << c.mv << " (" << c.mb << ") against " << c.iv << " (" << c.ib << ")";
}

TEST(QuillmarPreparedUpdate, ComparesWithTheBundleAsInstalled) {
    TempDir bundle;
    const auto infoPlist = bundle.path() / "Contents/Info.plist";
    std::filesystem::create_directories(infoPlist.parent_path());
    // Made before Info.plist exists and kept through the test. The answers below change with the
    // file, so the version is read on each call and not stored here.
    const settings::InfoPlistAppVersion installed = settings::InfoPlistAppVersion::ofBundle(bundle.path());
    auto manifest = std::get<QuillmarReleaseManifest>(QuillmarReleaseManifest::decode(manifestJson().dump()));

    EXPECT_EQ(installed.installedAppVersion(), (settings::InstalledAppVersion{"0", "0"})) << "no Info.plist";
    // The temporary stream closes at the end of the statement, so the whole file is written before
    // the next line reads it. Opening it again replaces the old contents.
    std::ofstream(infoPlist) << *platform::PropertyList::xml(
        {{"CFBundleShortVersionString", "2.1.0"}, {"CFBundleVersion", "7"}});
    EXPECT_EQ(installed.installedAppVersion(), (settings::InstalledAppVersion{"2.1.0", "7"}));
    EXPECT_FALSE(settings::QuillmarPreparedUpdate::isNewerThanInstalled(manifest, installed));

    std::ofstream(infoPlist) << *platform::PropertyList::xml({{"CFBundleShortVersionString", "2.1.0"}});
    EXPECT_EQ(installed.installedAppVersion(), (settings::InstalledAppVersion{"2.1.0", "0"})) << "no build: 0";
    // With the build missing, 2.1.0 build 7 is compared with 2.1.0 build 0, so the same release
    // now counts as newer.
    EXPECT_TRUE(settings::QuillmarPreparedUpdate::isNewerThanInstalled(manifest, installed));

    std::ofstream(infoPlist) << *platform::PropertyList::xml({{"CFBundleShortVersionString", 3}});
    EXPECT_EQ(installed.installedAppVersion(), (settings::InstalledAppVersion{"0", "0"})) << "not a string: 0";
}

}  // namespace
}  // namespace quillmar::testing
