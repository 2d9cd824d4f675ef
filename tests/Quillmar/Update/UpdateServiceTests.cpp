// The update client's preparation against fake downloads and a fake daemon: what it fetches,
// in which order, what it keeps, and what an abandoned preparation leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "Quillmar/Update/QuillmarUpdateService.h"
#include "platform/core/Clock.h"
#include "shared/Update/QuillmarUpdateManifestPolicy.h"
#include "tests/Quillmar/Update/UpdateFakes.h"
#include "tests/support/PublishedRelease.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

namespace quillmar::testing {
namespace {

using settings::QuillmarPreparedUpdate;
using settings::QuillmarUpdateError;
using settings::QuillmarUpdateService;
using settings::UpdateFailure;
using Policy = shared::QuillmarUpdateManifestPolicy;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// Takes the update service through a preparation one download at a time, without a network.
// Requests are collected in downloads_.made and stay open until the test finishes or fails them,
// and finishing one lets the service ask for the next before the call returns. That makes the
// order visible: manifest, package, signature, then the daemon's verification. Besides the
// reported results, the tests look at the staging folder on disk, because a preparation that fails
// or is abandoned must leave no file of its own there.
const std::string kPackageBody = "a release package";

// Builds a manifest that fits kPackageBody: its size is the body's 17 bytes. The digest of 64
// times 'd' is not the body's hash; it is a value that can be recognised when it reaches the
// verifier.
Json manifestFor(const std::string& version, const std::string& build) {
    return releaseManifestJson(version, build, Policy::expectedFileName(version, build), std::string(64, 'd'),
                               kPackageBody.size());
}

class UpdateServiceTest : public ::testing::Test {
protected:
    // Builds the service at the first call and not with the fixture, because its construction
    // already acts on the staging folder: it narrows the permissions and sweeps old files. A test
    // can thus lay out the folder first and then call this to set off that work. Later calls
    // return the same service.
    QuillmarUpdateService& service() {
        if (!service_) {
            service_ = std::make_unique<QuillmarUpdateService>(QuillmarUpdateService::Environment{
                .stagingFolder = staging(),
                .downloads = downloads_,
                .verifier = verifier_,
                .installed = installed_,
                .system = system_,
                .clock = clock_,
            });
        }
        return *service_;
    }
    fs::path staging() const { return temp_.path() / "Updates"; }

    // Starts a preparation and records what it reports.
    void prepare() {
        // Results are appended and not overwritten, so a completion called twice, or one from an
        // abandoned preparation, shows up as an extra entry.
        service().prepareUpdate(
            [this](QuillmarUpdateService::PreparedResult result) { results_.push_back(result); },
            [this](const shared::UpdateDownloadProgress& progress) { progress_.push_back(progress.receivedBytes); });
    }
    // Lets the current preparation run to the daemon's verification.
    void serveNewerRelease() {
        // last() means a different download on each of these lines, since finishing one starts the
        // next. The manifest of the current preparation must still be open when this is called.
        downloads_.last().finishWithData(manifestFor("2.1.0", "7").dump());
        downloads_.last().finishWithFile(kPackageBody);
        downloads_.last().finishWithFile("signature");
    }
    // Null both when nothing was reported yet and when the result is a prepared update, so
    // asserting on it rules out both.
    const UpdateFailure* failure(std::size_t index = 0) const {
        return index < results_.size() ? std::get_if<UpdateFailure>(&results_[index]) : nullptr;
    }

    TempDir temp_;
    FakeDownloads downloads_;
    FakeVerifier verifier_;
    FixedAppVersion installed_{"2.0.9", "3"};
    FixedSystemVersion system_;
    // Stands still unless a test moves it, so file ages computed from it are the ones the service
    // sees.
    platform::ManualClock clock_;
    std::unique_ptr<QuillmarUpdateService> service_;
    std::vector<QuillmarUpdateService::PreparedResult> results_;
    std::vector<std::int64_t> progress_;
};

TEST_F(UpdateServiceTest, ANewerReleaseIsDownloadedWithItsSignatureAndVerifiedByTheDaemon) {
    prepare();
    // Nothing but the manifest can be requested yet: the package's address and size are known only
    // from its content.
    ASSERT_EQ(downloads_.made.size(), 1u);
    const auto& manifestRequest = downloads_.made[0]->request;
    EXPECT_EQ(manifestRequest.url, Policy::trustedManifestURL());
    // The manifest's size is not known beforehand, so there is an upper limit but no exact size.
    // Without a destination the answer comes back as data and not as a file.
    EXPECT_EQ(manifestRequest.maximumBytes, 1'048'576);
    EXPECT_FALSE(manifestRequest.exactBytes);
    EXPECT_FALSE(manifestRequest.destination);
    downloads_.last().finishWithData(manifestFor("2.1.0", "7").dump());

    ASSERT_EQ(downloads_.made.size(), 2u);
    const auto& packageRequest = downloads_.made[1]->request;
    EXPECT_EQ(packageRequest.url, manifestFor("2.1.0", "7")["artifact"]["url"]);
    // Once the manifest has announced 17 bytes, the limit and the exact size are both 17, so
    // neither a longer nor a shorter body fits.
    EXPECT_EQ(packageRequest.maximumBytes, static_cast<std::int64_t>(kPackageBody.size()));
    EXPECT_EQ(packageRequest.exactBytes, static_cast<std::int64_t>(kPackageBody.size()));
    ASSERT_TRUE(packageRequest.destination);
    EXPECT_EQ(packageRequest.destination->parent_path(), staging());
    // "Quillmar-owned-" has 15 characters and a UUID has 36, so substr(15, 36) cuts out the UUID,
    // and the rest is a hyphen and the release's file name. The prefix marks the file as the
    // service's own for a later sweep.
    const std::string name = packageRequest.destination->filename().string();
    EXPECT_TRUE(name.starts_with("Quillmar-owned-")) << name;
    EXPECT_TRUE(name.ends_with("-Quillmar-2.1.0.7.pkg")) << name;
    EXPECT_TRUE(shared::Uuid::parse(name.substr(15, 36))) << name;
    EXPECT_EQ(name.substr(15, 36), shared::Uuid::parse(name.substr(15, 36))->string()) << "upper-case UUID";

    downloads_.last().progress({10, 17});
    downloads_.last().finishWithFile(kPackageBody);
    ASSERT_EQ(downloads_.made.size(), 3u);
    const auto& signatureRequest = downloads_.made[2]->request;
    // The signature's address and its local path are both the package's with ".qmsig" added, so
    // the two files lie side by side under matching names.
    EXPECT_EQ(signatureRequest.url, packageRequest.url + ".qmsig");
    EXPECT_EQ(signatureRequest.destination, fs::path(packageRequest.destination->string() + ".qmsig"));
    EXPECT_EQ(signatureRequest.maximumBytes, 65'536);
    EXPECT_TRUE(verifier_.calls.empty()) << "nothing goes to the daemon without the signature";
    downloads_.last().finishWithFile("signature");

    ASSERT_EQ(verifier_.calls.size(), 1u);
    EXPECT_EQ(verifier_.calls[0].package, *packageRequest.destination);
    // The digest, version and build handed over are the manifest's own values; the client passes
    // the digest on although it does not match the body.
    EXPECT_EQ(verifier_.calls[0].sha256, std::string(64, 'd'));
    EXPECT_EQ(verifier_.calls[0].version, "2.1.0");
    EXPECT_EQ(verifier_.calls[0].bundleVersion, "7");
    EXPECT_TRUE(verifier_.calls[0].packagePresent && verifier_.calls[0].signaturePresent);
    ASSERT_EQ(results_.size(), 1u);
    auto* prepared = std::get_if<QuillmarPreparedUpdate>(&results_[0]);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->localPackageURL, *packageRequest.destination);
    EXPECT_EQ(prepared->manifest.version, "2.1.0");
    // One report was made, 10 of 17 bytes, and it is passed on once; the manifest and signature
    // downloads add none.
    EXPECT_EQ(progress_, std::vector<std::int64_t>{10});
    EXPECT_FALSE(service().isCurrent(shared::Uuid::random()));

    prepared->discard();
    EXPECT_TRUE(namesIn(staging()).empty()) << "discarding takes the signature with the package";
}

TEST_F(UpdateServiceTest, WhatIsNotNewerOrNotTrustedIsNeverDownloaded) {
    struct Case {
        const char* name;
        std::function<void(FakeDownload&)> answer;
        UpdateFailure expected;
    };
    // The same version and build count as up to date, not as an update. 2.0.8 with build 40 is
    // older than 2.0.9 with build 3, since a higher build does not make up for a lower version.
    const Case cases[] = {
        {"the same version and build", [](FakeDownload& d) { d.finishWithData(manifestFor("2.0.9", "3").dump()); },
         QuillmarUpdateError::of(QuillmarUpdateError::Case::alreadyUpToDate)},
        {"an older release", [](FakeDownload& d) { d.finishWithData(manifestFor("2.0.8", "40").dump()); },
         QuillmarUpdateError::of(QuillmarUpdateError::Case::alreadyUpToDate)},
        {"a manifest of another channel",
         [](FakeDownload& d) {
             auto manifest = manifestFor("2.1.0", "7");
             manifest["channel"] = "beta";
             d.finishWithData(manifest.dump());
         },
         QuillmarUpdateError::of(QuillmarUpdateError::Case::untrustedManifest)},
        {"a manifest that came as a file", [](FakeDownload& d) { d.finishWithFile("{}"); },
         QuillmarUpdateError::of(QuillmarUpdateError::Case::invalidManifest)},
        {"a refused answer", [](FakeDownload& d) { d.fail(shared::UpdateDownloadError::untrustedResponse); },
         shared::UpdateDownloadError::untrustedResponse},
        {"an oversized manifest", [](FakeDownload& d) { d.fail(shared::UpdateDownloadError::responseTooLarge); },
         shared::UpdateDownloadError::responseTooLarge},
    };
    for (const auto& c : cases) {
        // The cases share one service, so both lists are emptied first; the counts of one result
        // and one download below then belong to this case alone.
        results_.clear();
        downloads_.made.clear();
        prepare();
        // The service asks for the manifest without a destination, but one case answers with a
        // file, which needs a path. It lies outside the staging folder, so it cannot disturb the
        // check that the folder is empty.
        downloads_.last().request.destination = temp_.path() / "manifest-as-file.json";
        c.answer(downloads_.last());
        ASSERT_EQ(results_.size(), 1u) << c.name;
        ASSERT_TRUE(failure()) << c.name;
        EXPECT_EQ(*failure(), c.expected) << c.name;
        EXPECT_EQ(downloads_.made.size(), 1u) << c.name << ": nothing more was fetched";
        EXPECT_TRUE(namesIn(staging()).empty()) << c.name;
    }
    EXPECT_TRUE(verifier_.calls.empty());
}

TEST_F(UpdateServiceTest, APackageTheDaemonRefusesIsDeleted) {
    // Set before the run, because serveNewerRelease() goes straight on into the verification. By
    // then package and signature are both on disk, and both have to go.
    verifier_.accept = false;
    prepare();
    serveNewerRelease();
    ASSERT_TRUE(failure());
    EXPECT_EQ(*failure(), UpdateFailure(QuillmarUpdateError::of(QuillmarUpdateError::Case::daemonRejectedPackage)));
    EXPECT_TRUE(namesIn(staging()).empty());
}

TEST_F(UpdateServiceTest, AMissingSignatureEndsThePreparationWithoutThePackage) {
    prepare();
    downloads_.last().finishWithData(manifestFor("2.1.0", "7").dump());
    downloads_.last().finishWithFile(kPackageBody);
    // The package is complete on disk at this point, so the failure of the last download has to
    // clean up after the one before it.
    downloads_.last().fail(shared::UpdateDownloadError::untrustedResponse);
    ASSERT_TRUE(failure());
    EXPECT_EQ(*failure(), UpdateFailure(shared::UpdateDownloadError::untrustedResponse));
    EXPECT_TRUE(namesIn(staging()).empty());
    EXPECT_TRUE(verifier_.calls.empty());
}

TEST_F(UpdateServiceTest, ASecondPreparationAbandonsTheFirstAndItsPackage) {
    prepare();
    downloads_.last().finishWithData(manifestFor("2.1.0", "7").dump());
    // Kept because last() will mean the second preparation's manifest from the next prepare() on.
    auto firstPackage = downloads_.made[1];
    prepare();
    EXPECT_EQ(firstPackage->cancels, 1) << "the first one's download is cancelled";
    EXPECT_TRUE(results_.empty()) << "and its completion never called";

    // The second runs to the end; the first never reports, whatever arrives late.
    serveNewerRelease();
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<QuillmarPreparedUpdate>(results_[0]));
    // The first package was cancelled before it wrote anything, so the two names belong to the
    // second run.
    EXPECT_EQ(namesIn(staging()).size(), 2u) << "the second one's package and signature";
}

TEST_F(UpdateServiceTest, AStalePackageThatStillArrivesIsDeleted) {
    prepare();
    downloads_.last().finishWithData(manifestFor("2.1.0", "7").dump());
    auto package = downloads_.made[1];
    // A download that finished at the moment it was cancelled.
    auto completion = package->completion;
    package->completion = nullptr;
    // The completion is taken out during the cancel, so that nothing the cancel does can use it
    // up, and is put back afterwards. The file then arrives for a preparation that is no longer
    // current, and the service itself must notice that and delete it.
    service().cancelPreparation();
    package->completion = completion;
    package->finishWithFile(kPackageBody);
    EXPECT_TRUE(results_.empty());
    EXPECT_TRUE(namesIn(staging()).empty());
    // The two are the manifest and the package; a third would mean that the stale preparation had
    // gone on.
    EXPECT_EQ(downloads_.made.size(), 2u) << "no signature is fetched for it";
}

TEST_F(UpdateServiceTest, CancellingDuringTheDownloadLeavesNothingAndCallsNobody) {
    prepare();
    downloads_.last().finishWithData(manifestFor("2.1.0", "7").dump());
    service().cancelPreparation();
    // made[1] is the package download. The manifest in made[0] was already finished when the
    // cancel came.
    EXPECT_EQ(downloads_.made[1]->cancels, 1);
    EXPECT_TRUE(results_.empty());
    EXPECT_TRUE(namesIn(staging()).empty());
}

TEST_F(UpdateServiceTest, TheReleaseCheckIsIndependentOfPreparations) {
    std::vector<QuillmarUpdateService::ManifestResult> checks;
    service().checkLatestRelease([&](QuillmarUpdateService::ManifestResult result) { checks.push_back(result); });
    auto check = downloads_.made[0];
    service().cancelPreparation();
    // cancelPreparation() reaches only the downloads of a preparation, so the open check goes on
    // and can still answer.
    EXPECT_EQ(check->cancels, 0);
    // This is the installed version and build. A preparation would end with alreadyUpToDate here,
    // while the check hands the manifest over.
    check->finishWithData(manifestFor("2.0.9", "3").dump());
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<settings::QuillmarReleaseManifest>(checks[0]))
        << "the check reports any valid manifest; whether it is newer is for its caller";
}

TEST_F(UpdateServiceTest, TheStagingFolderIsPrivate) {
    fs::create_directories(staging());
    ::chmod(staging().c_str(), 0755);
    // Called for its side effect: building the service narrows the existing folder from 0755 to
    // 0700.
    service();
    struct stat status {};
    ASSERT_EQ(::stat(staging().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u) << "a folder left wider is narrowed";

    // The service already exists, so its construction cannot help this time: stagingDirectory()
    // has to make the missing folder again, private from the start.
    fs::remove_all(staging());
    auto made = service().stagingDirectory();
    ASSERT_TRUE(std::holds_alternative<fs::path>(made));
    ASSERT_EQ(::stat(staging().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    fs::remove_all(staging());
    // The temporary stream is closed at the end of the statement, so a plain file stands at the
    // folder's path when the service next asks for it.
    std::ofstream(staging()) << "a file where the folder should be";
    EXPECT_TRUE(std::holds_alternative<std::error_code>(service().stagingDirectory()));
    auto staged = service().stagedPackageURL("Quillmar-2.1.0.7.pkg");
    ASSERT_TRUE(std::holds_alternative<UpdateFailure>(staged));
    // The failure is a variant inside the result's variant: the error code must come through as
    // itself and not be turned into one of the service's own errors.
    EXPECT_TRUE(std::holds_alternative<std::error_code>(std::get<UpdateFailure>(staged)))
        << "the file system's error, as it was raised";
}

TEST_F(UpdateServiceTest, StagedNamesKeepOnlyTheirLastComponentAndMustBePackages) {
    auto staged = service().stagedPackageURL("folder/sub/Quillmar-2.1.0.7.pkg");
    ASSERT_TRUE(std::holds_alternative<fs::path>(staged));
    EXPECT_EQ(std::get<fs::path>(staged).parent_path(), staging());
    EXPECT_TRUE(std::get<fs::path>(staged).filename().string().ends_with("-Quillmar-2.1.0.7.pkg"));
    // The ending is compared with regard to case, so ".PKG" is refused. A trailing slash leaves no
    // last component to use, and ".pkg" in the middle of a name does not count.
    for (const char* bad : {"Quillmar-2.1.0.7.PKG", "Quillmar-2.1.0.7.pkg/", "Quillmar.pkg.zip", ""}) {
        auto refused = service().stagedPackageURL(bad);
        ASSERT_TRUE(std::holds_alternative<UpdateFailure>(refused)) << bad;
        EXPECT_EQ(std::get<UpdateFailure>(refused),
                  UpdateFailure(QuillmarUpdateError::of(QuillmarUpdateError::Case::invalidPackageName)))
            << bad;
    }
}

TEST_F(UpdateServiceTest, StartingSweepsWhatEarlierRunsLeft) {
    const auto now = clock_.now();
    // The ages lie on either side of the limits: a package is gone after 25 hours but kept at 23,
    // an unfinished download is gone after 2 hours but kept at 30 minutes. A name without the
    // service's own prefixes stays however old it is.
    const std::pair<const char*, std::chrono::seconds> files[] = {
        {"Quillmar-owned-A-Quillmar-2.0.pkg", std::chrono::hours(25)},
        {"Quillmar-owned-B-Quillmar-2.0.pkg", std::chrono::hours(23)},
        {".quillmar-update-C.download", std::chrono::hours(2)},
        {".quillmar-update-D.download", std::chrono::minutes(30)},
        {"somebody-else.pkg", std::chrono::hours(100)},
    };
    // The files and their times must be in place before service() is first called, since the sweep
    // happens while the service is built.
    fs::create_directories(staging());
    for (const auto& [name, age] : files) {
        std::ofstream(staging() / name) << "x";
        // File times are set in whole seconds here; the ages are far enough from the limits for
        // the lost fraction not to matter.
        const auto when = std::chrono::system_clock::to_time_t(now - age);
        struct utimbuf times {
            when, when
        };
        ::utime((staging() / name).c_str(), &times);
    }
    service();
    // The names are compared in byte order: '.' comes before 'Q', and 'Q' before 's'.
    EXPECT_EQ(namesIn(staging()), (std::vector<std::string>{".quillmar-update-D.download",
                                                            "Quillmar-owned-B-Quillmar-2.0.pkg", "somebody-else.pkg"}));
}

}  // namespace
}  // namespace quillmar::testing
