// The update client over real HTTPS: a local server with a certificate of a throw-away
// authority answers as the update server, under its own name. The daemon's verification is a
// fake here (the end-to-end test has the real one).
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "Quillmar/Settings/SettingsUpdateCardModel.h"
#include "Quillmar/Update/QuillmarUpdateService.h"
#include "shared/Update/QuillmarUpdateManifestPolicy.h"
#include "shared/Update/UpdateDownloadTransfer.h"
#include "tests/Quillmar/Update/UpdateFakes.h"
#include "tests/support/LocalHttpsServer.h"
#include "tests/support/PublishedRelease.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"
#include "tests/support/ThrowawayCertificateAuthority.h"

namespace quillmar::testing {
namespace {

using settings::ManifestDecodingError;
using settings::QuillmarPreparedUpdate;
using settings::QuillmarUpdateError;
using settings::QuillmarUpdateService;
using settings::UpdateFailure;
using Policy = shared::QuillmarUpdateManifestPolicy;
using Response = LocalHttpsServer::Response;
using Json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the update service's release check and preparation through real transfers, so that size
// limits, redirects and status codes are judged on actual HTTP answers. The fixture sets up
// authority, server and service; a test then puts files on the server and calls prepare(), which
// blocks until the service reports. Results and progress arrive on a transfer's thread, so they
// reach the test through promises and a mutex. The two table tests run their cases one after
// another against the same server, service and staging folder, so answers from earlier cases stay
// in place until a later case replaces them.
class UpdateServiceHttpsTest : public ::testing::Test {
protected:
    // C++ initialises members in the order of their declaration, whatever this list says: temp_
    // has to exist before authority_, and authority_ before server_, which takes its certificate
    // from it.
    UpdateServiceHttpsTest()
        : authority_(temp_.path() / "authority"), server_(authority_.issue({Policy::releaseHost()}, {"127.0.0.1"})) {
        shared::UpdateConnectionSettings connection;
        connection.certificateAuthorities = authority_.certificateFile();
        // The URLs keep the release host that the manifest policy demands, while the connection
        // itself goes to the local server. Certificate checks therefore still run against the real
        // host name.
        connection.connectTo = {server_.connectTo(Policy::releaseHost())};
        // Keeps a proxy configured on the machine that runs the tests from coming between the
        // client and the local server.
        connection.proxy = shared::UpdateConnectionSettings::Proxy::none;
        service_ = std::make_unique<QuillmarUpdateService>(QuillmarUpdateService::Environment{
            .stagingFolder = staging(),
            .downloads = downloads_,
            .verifier = verifier_,
            .installed = installed_,
            .system = system_,
            .clock = platform::SystemClock::shared(),
            .connection = connection,
        });
    }

    fs::path staging() const { return temp_.path() / "Users/user/Library/Application Support/Quillmar/Updates"; }

    // Publishes a release: its manifest, package and signature.
    Json publish(const std::string& version, const std::string& build, const std::string& package) {
        const std::string name = Policy::expectedFileName(version, build);
        // The digest is 64 times 'a' and not the hash of the package. The client still prepares
        // such a package, because comparing the digest is left to the verifier. The size has to be
        // true, since the package download is held to it.
        Json manifest = releaseManifestJson(version, build, name, std::string(64, 'a'), package.size());
        publishRelease(server_, manifest, name, package, "{\"signature\":true}");
        // Handed back so that a test can change one field and serve the manifest again, with
        // everything else still valid.
        return manifest;
    }

    // The promise is shared with the transfer's thread, which may still be in set_value when
    // the test has its result.
    QuillmarUpdateService::PreparedResult prepare() {
        auto done = std::make_shared<std::promise<QuillmarUpdateService::PreparedResult>>();
        service_->prepareUpdate([done](QuillmarUpdateService::PreparedResult result) { done->set_value(result); },
                                [this](const shared::UpdateDownloadProgress& progress) {
                                    std::lock_guard lock(mutex_);
                                    progress_.push_back(progress);
                                });
        auto future = done->get_future();
        // The time limit turns a completion that is never called into an exception that fails the
        // test, instead of a run that hangs.
        if (future.wait_for(60s) != std::future_status::ready) throw std::runtime_error("no result");
        return future.get();
    }

    TempDir temp_;
    ThrowawayCertificateAuthority authority_;
    LocalHttpsServer server_;
    shared::UpdateDownloadTransfer::Factory downloads_;
    FakeVerifier verifier_;
    // The release that published ones are compared with: 2.1.0 is newer, 2.0.8 is older whatever
    // its build.
    FixedAppVersion installed_{"2.0.9", "3"};
    FixedSystemVersion system_;
    std::unique_ptr<QuillmarUpdateService> service_;
    // Guards progress_, which the transfer's thread fills while the test's thread may read it.
    std::mutex mutex_;
    std::vector<shared::UpdateDownloadProgress> progress_;
};

TEST_F(UpdateServiceHttpsTest, ANewerReleaseIsOfferedDownloadedWithProgressAndHandedToTheDaemon) {
    const std::string package(600'000, 'p');
    publish("2.1.0", "7", package);

    auto checked = std::make_shared<std::promise<QuillmarUpdateService::ManifestResult>>();
    service_->checkLatestRelease(
        [checked](QuillmarUpdateService::ManifestResult result) { checked->set_value(result); });
    auto offered = checked->get_future().get();
    ASSERT_TRUE(std::holds_alternative<settings::QuillmarReleaseManifest>(offered));
    EXPECT_EQ(std::get<settings::QuillmarReleaseManifest>(offered).version, "2.1.0");

    auto result = prepare();
    // The text after the assertion is evaluated only when it fails, so std::get for the failure
    // cannot throw while an update is held.
    ASSERT_TRUE(std::holds_alternative<QuillmarPreparedUpdate>(result))
        << settings::describe(std::get<UpdateFailure>(result));
    const auto& prepared = std::get<QuillmarPreparedUpdate>(result);
    EXPECT_EQ(prepared.localPackageURL.parent_path(), staging());
    EXPECT_EQ(readFile(prepared.localPackageURL), package);
    EXPECT_EQ(readFile(prepared.localPackageURL.string() + ".qmsig"), "{\"signature\":true}");
    ASSERT_EQ(verifier_.calls.size(), 1u);
    EXPECT_EQ(verifier_.calls[0].package, prepared.localPackageURL);
    EXPECT_TRUE(verifier_.calls[0].signaturePresent);
    {
        std::lock_guard lock(mutex_);
        ASSERT_FALSE(progress_.empty());
        // How many reports come depends on the transfer, so only the last is checked: 600,000 of
        // 600,000 bytes. The signature is fetched after the package, and its 18 bytes must not
        // show up here as progress.
        EXPECT_EQ(progress_.back().receivedBytes, static_cast<std::int64_t>(package.size()));
        EXPECT_EQ(progress_.back().expectedBytes, static_cast<std::int64_t>(package.size()));
    }
}

TEST_F(UpdateServiceHttpsTest, WhatTheServerMustNotSendIsRefusedWithItsError) {
    struct Case {
        const char* name;
        std::function<void()> serve;
        UpdateFailure expected;
    };
    const std::string host = Policy::releaseHost();
    // 2.0.8 with build 99 is older than the installed 2.0.9 with build 3, because the version
    // counts before the build. The oversized manifest has 1,048,577 bytes, one more than the
    // 1,048,576 the service accepts.
    const Case cases[] = {
        {"an older release", [&] { publish("2.0.8", "99", "old"); },
         QuillmarUpdateError::of(QuillmarUpdateError::Case::alreadyUpToDate)},
        {"a malformed manifest", [&] { server_.respond("/downloads/latest.json", httpsReply("{\"schema_version\":")); },
         ManifestDecodingError{"the manifest is not JSON"}},
        {"an oversized manifest",
         [&] { server_.respond("/downloads/latest.json", httpsReply(std::string(1'048'577, ' '))); },
         shared::UpdateDownloadError::responseTooLarge},
        {"a package larger than announced",
         [&] {
             // The manifest announces the 5 bytes of "small"; replacing only the package
             // afterwards makes the server send 16, so the transfer has to stop at the announced
             // size.
             publish("2.1.0", "7", "small");
             server_.respond("/downloads/Quillmar-2.1.0.7.pkg", httpsReply("small but longer"));
         },
         shared::UpdateDownloadError::responseTooLarge},
        {"a package from another origin",
         [&] {
             // Starts from a valid release and changes nothing but the origin of the package, so
             // the refusal can have no other cause.
             auto manifest = publish("2.1.0", "7", "pkg");
             manifest["artifact"]["url"] = "https://elsewhere.example/downloads/Quillmar-2.1.0.7.pkg";
             server_.respond("/downloads/latest.json", httpsReply(manifest.dump()));
         },
         QuillmarUpdateError::of(QuillmarUpdateError::Case::untrustedManifest)},
        {"a redirected manifest",
         [&] {
             // The target is on the same origin, and the redirect is refused all the same. The
             // check after the loop makes sure that the target was never requested.
             server_.respond("/downloads/latest.json", httpsReply("", 302, [](Response& r) {
                                 r.headers = {{"Location", "/downloads/other.json"}};
                             }));
         },
         shared::UpdateDownloadError::untrustedResponse},
        {"a package redirected to another origin",
         [&] {
             // The manifest is valid here, so the preparation gets as far as the package request
             // before it fails.
             publish("2.1.0", "7", "pkg");
             server_.respond("/downloads/Quillmar-2.1.0.7.pkg", httpsReply("", 301, [](Response& r) {
                                 r.headers = {{"Location", "https://elsewhere.example/evil.pkg"}};
                             }));
         },
         shared::UpdateDownloadError::untrustedResponse},
    };
    for (const auto& c : cases) {
        c.serve();
        auto result = prepare();
        ASSERT_TRUE(std::holds_alternative<UpdateFailure>(result)) << c.name;
        EXPECT_EQ(std::get<UpdateFailure>(result), c.expected)
            << c.name << ": " << settings::describe(std::get<UpdateFailure>(result));
        // fs::is_empty throws for a missing folder, so this also requires the staging folder to
        // exist after a refusal.
        EXPECT_TRUE(fs::is_empty(staging())) << c.name << ": nothing stays staged";
    }
    EXPECT_TRUE(verifier_.calls.empty()) << "nothing reached the daemon";
    for (const auto& path : server_.requestedPaths()) EXPECT_NE(path, "/downloads/other.json");
}

// What the server says reaches the settings card as its own text: a release that is not
// published, a server that cannot serve it now, and no server at all.
TEST_F(UpdateServiceHttpsTest, AMissingReleaseAServerErrorAndANetworkFailureEachHaveTheirOwnText) {
    struct Case {
        const char* name;
        std::function<void()> serve;
        UpdateFailure expected;
        std::string key;
    };
    // The last case stops the server for good, so it has to stay last. The withdrawn package needs
    // publish() first, because the case before it left a 404 in place of the manifest. 404 and 410
    // share one text, since the release is gone either way, while 503 has another.
    const Case cases[] = {
        {"no manifest published", [&] { server_.respond("/downloads/latest.json", httpsReply("not found", 404)); },
         QuillmarUpdateError::httpStatus(404), "settings.update.release_unavailable"},
        {"a package withdrawn",
         [&] {
             publish("2.1.0", "7", "pkg");
             server_.respond("/downloads/Quillmar-2.1.0.7.pkg", httpsReply("gone", 410));
         },
         QuillmarUpdateError::httpStatus(410), "settings.update.release_unavailable"},
        {"a server that cannot serve now", [&] { server_.respond("/downloads/latest.json", httpsReply("busy", 503)); },
         QuillmarUpdateError::httpStatus(503), "settings.update.server_unavailable"},
        {"no server at all", [&] { server_.stop(); }, shared::UpdateDownloadError::networkFailed,
         "settings.update.network_failed"},
    };
    for (const auto& c : cases) {
        c.serve();
        auto result = prepare();
        ASSERT_TRUE(std::holds_alternative<UpdateFailure>(result)) << c.name;
        const auto& failure = std::get<UpdateFailure>(result);
        EXPECT_EQ(failure, c.expected) << c.name << ": " << settings::describe(failure);
        EXPECT_EQ(settings::SettingsUpdateCardModel::updateFailureStatusKey(failure), c.key) << c.name;
        EXPECT_TRUE(!fs::exists(staging()) || fs::is_empty(staging())) << c.name << ": nothing stays staged";
    }
    EXPECT_TRUE(verifier_.calls.empty());
}

}  // namespace
}  // namespace quillmar::testing
