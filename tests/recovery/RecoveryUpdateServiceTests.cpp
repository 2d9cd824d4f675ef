// The recovery app's reinstall from end to end in a private host root: the manifest and the
// package come from a local HTTPS server under the update server's name, the package is
// checked by the app, staged through the administrator prompt (run here as the test's user)
// by the daemon program's own staging switch or the fallback script, and checked again.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <future>

#include "platform/core/SerialQueue.h"
#include "recovery/Core/RecoveryUpdateComposition.h"
#include "recovery/Core/RecoveryUpdateService.h"
#include "shared/Update/QuillmarUpdateManifestPolicy.h"
#include "shared/Update/UpdateDownloadTransfer.h"
#include "tests/recovery/RecoverySandbox.h"
#include "tests/support/Eventually.h"
#include "tests/support/LocalHttpsServer.h"
#include "tests/support/PublishedRelease.h"
#include "tests/support/TextFile.h"
#include "tests/support/ThrowawayCertificateAuthority.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using recovery::RecoveryUpdateError;
using recovery::RecoveryUpdateFailure;
using recovery::RecoveryUpdateService;
using Policy = shared::QuillmarUpdateManifestPolicy;
using Response = LocalHttpsServer::Response;
using Json = nlohmann::json;

// Pins the system version to 14.2.0, so the result of a preparation does not vary with the machine
// that runs the tests.
class SystemVersion final : public platform::OperatingSystemVersion {
public:
    std::optional<platform::OperatingSystemVersionNumber> operatingSystemVersion() const override {
        return platform::OperatingSystemVersionNumber{14, 2, 0};
    }
};

// The text the runner would show for a result, or the staged path.
std::string outcome(const RecoveryUpdateService::Result& result) {
    // The "staged " prefix added on the success path keeps a staged path from ever equalling an
    // error text, so one string comparison tells both what happened and why.
    if (auto* failure = std::get_if<RecoveryUpdateFailure>(&result)) return recovery::localizedDescription(*failure);
    return "staged " + std::get<fs::path>(result).string();
}

// Expected texts are compared whole, so rewording a message in the app breaks these tests on
// purpose-built equality, not on a partial match. Several different causes share this one text,
// which is why the cases below also carry a description.
const std::string kRejected = "패키지 서명, 공증, 버전 또는 구성 검증에 실패했습니다.";
const std::string kChecksum = "다운로드한 패키지의 SHA256이 배포 정보와 다릅니다.";
const std::string kInvalidManifest = "최신 버전 정보가 Quillmar 배포 규칙과 일치하지 않습니다.";
// A request refused because another is running gets this general download failure text; it has no
// text of its own.
const std::string kBusy = "업데이트 패키지를 다운로드하지 못했습니다.";

// The fixture owns everything a service is given, while the services are locals of the test
// bodies. They are therefore destroyed before the prompt, server, queue and folders they work
// with.
class RecoveryUpdateServiceTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, and each step needs the one
    // before: the authority writes below the sandbox root, and the server starts with a
    // certificate the authority issued. The certificate carries the release host's name, so a
    // client that asks for that name can verify a server on the loopback address.
    RecoveryUpdateServiceTest()
        : authority_(sandbox.root() / "authority"), server_(authority_.issue({Policy::releaseHost()}, {"127.0.0.1"})) {}

    fs::path staging() const { return sandbox.path(std::string(RecoveryUpdateService::kStagingMacPath)); }

    // Builds a service whose requests for the release host end at the local server: the test
    // authority is the one to verify against, the connection is redirected, and proxies are off so
    // that the machine's own proxy settings cannot intervene. Creating the service already tidies
    // the staging folder, so a test that needs files there first must write them before calling
    // this.
    std::unique_ptr<RecoveryUpdateService> makeService() {
        shared::UpdateConnectionSettings connection;
        connection.certificateAuthorities = authority_.certificateFile();
        connection.connectTo = {server_.connectTo(Policy::releaseHost())};
        connection.proxy = shared::UpdateConnectionSettings::Proxy::none;
        return std::make_unique<RecoveryUpdateService>(RecoveryUpdateService::Environment{
            .stagingFolder = staging(),
            .downloads = downloads_,
            .system = system_,
            .clock = platform::SystemClock::shared(),
            .trust = *sandbox.trust,
            .stager = *sandbox.stager,
            .stagingQueue = stagingQueue_,
            .connection = connection,
        });
    }

    // Publishes the package, its signature and a manifest for `release`, changed by `adjust`.
    Json publish(const RecoverySandbox::Release& release, const fs::path& package,
                 const std::function<void(Json&)>& adjust = {}) {
        // The served name, digest and size come from the package file, while version and build
        // come from `release`. A caller can thus pass a package that differs from what the
        // manifest announces and still have a matching digest.
        const std::string name = package.filename().string();
        Json manifest = releaseManifestJson(release.version, release.build, name, UpdateSandbox::sha256Of(package),
                                            fs::file_size(package));
        // Runs after the manifest is complete, so a test can overwrite any field. The name under
        // which the package is served was taken earlier and does not follow such a change.
        if (adjust) adjust(manifest);
        // The qualified name is required: inside the class, the member `publishRelease` hides the
        // free function. The signature is read from beside the package, so the file with the added
        // ".qmsig" suffix must exist by now.
        quillmar::testing::publishRelease(server_, manifest, name, readFile(package),
                                          readFile(package.string() + ".qmsig"));
        return manifest;
    }

    // Publishes a consistent release under the file name the policy expects for its version and
    // build, and returns the package so that a test can compare bytes or digests.
    fs::path publishRelease(const RecoverySandbox::Release& release = {}) {
        const auto package = sandbox.makeRelease(Policy::expectedFileName(release.version, release.build), release);
        publish(release, package);
        return package;
    }

    // A release whose package stops coming after its first kilobyte.
    void publishStallingRelease() {
        const RecoverySandbox::Release release;
        const auto package = sandbox.makeRelease("Quillmar-2.4.1.87.pkg", release);
        // The normal release goes up first and only the package's reply is replaced afterwards.
        // Manifest and signature are still served whole, so a preparation gets as far as the
        // package and then hangs there.
        publish(release, package);
        Response stalled = httpsReply(readFile(package));
        stalled.stallAfter = 1000;
        server_.respond("/downloads/Quillmar-2.4.1.87.pkg", stalled);
    }

    // Turns the callback interface into a blocking call. The callback shares ownership of the
    // promise, so a result that arrives after the wait has given up still has somewhere to go.
    // Taking the future after starting is fine, because a value set earlier is kept. A second call
    // of the callback would throw, as a promise accepts one value.
    RecoveryUpdateService::Result prepare(RecoveryUpdateService& service) {
        auto done = std::make_shared<std::promise<RecoveryUpdateService::Result>>();
        service.prepareLatestInstaller([done](RecoveryUpdateService::Result result) { done->set_value(result); });
        auto future = done->get_future();
        if (future.wait_for(120s) != std::future_status::ready) throw std::runtime_error("no result");
        return future.get();
    }

    std::vector<std::string> stagingLeftovers() const { return RecoverySandbox::namesIn(staging()); }

    RecoverySandbox sandbox;
    ThrowawayCertificateAuthority authority_;
    LocalHttpsServer server_;
    shared::UpdateDownloadTransfer::Factory downloads_;
    SystemVersion system_;
    // Held by the fixture and handed to the service, so a test can ask from inside the prompt
    // whether it is running on this queue.
    platform::SerialQueue stagingQueue_{"com.quillmar.recovery.tests.staging"};
};

TEST_F(RecoveryUpdateServiceTest, TheReleaseIsStagedByTheRecoveryActorAndHandedOver) {
    sandbox.installRecoveryActor();
    const RecoverySandbox::Release release;
    const auto package = publishRelease(release);
    auto service = makeService();

    const auto result = prepare(*service);
    // The prompt's recorded errors are printed too, since the staging program runs behind the
    // prompt and its own complaint does not appear in the result.
    ASSERT_TRUE(std::holds_alternative<fs::path>(result))
        << outcome(result) << ::testing::PrintToString(sandbox.prompt->errors());
    const fs::path staged = std::get<fs::path>(result);
    // The staged path is expected with links resolved, so the folder is made canonical before
    // comparing. A temporary directory reached through a link would otherwise fail here.
    EXPECT_EQ(staged.parent_path(), fs::canonical(sandbox.recoveryFolder()));
    EXPECT_EQ(readFile(staged), readFile(package));

    ASSERT_EQ(sandbox.prompt->requests().size(), 1u);
    const auto request = sandbox.prompt->requests()[0];
    EXPECT_EQ(request.executable, recovery::RecoveryPackageStager::kRecoveryActor);
    ASSERT_EQ(request.arguments.size(), 5u);
    EXPECT_EQ(request.arguments[0], "--update-recovery-package-stage");
    EXPECT_EQ(fs::path(request.arguments[1]).parent_path(), staging());
    EXPECT_TRUE(fs::path(request.arguments[1]).filename().string().starts_with("QuillmarRecovery-owned-"));
    EXPECT_EQ(request.arguments[2], UpdateSandbox::sha256Of(package));
    EXPECT_EQ(request.arguments[3], "2.4.1");
    EXPECT_EQ(request.arguments[4], "87");
    // The download is removed after a success as well; only the staged copy remains.
    EXPECT_TRUE(stagingLeftovers().empty()) << ::testing::PrintToString(stagingLeftovers());
    EXPECT_FALSE(service->isBusy());
}

// Only the helper is installed here, not the recovery actor, so the service has to take the other
// route. The program and first argument of the request prove which one it took, and the staged
// bytes must be the same either way.
TEST_F(RecoveryUpdateServiceTest, WithoutATrustedActorTheFallbackStagesTheRelease) {
    sandbox.installHelper();
    const auto package = publishRelease();
    auto service = makeService();
    const auto result = prepare(*service);
    ASSERT_TRUE(std::holds_alternative<fs::path>(result))
        << outcome(result) << ::testing::PrintToString(sandbox.prompt->errors());
    EXPECT_EQ(readFile(std::get<fs::path>(result)), readFile(package));
    ASSERT_EQ(sandbox.prompt->requests().size(), 1u);
    EXPECT_EQ(sandbox.prompt->requests()[0].executable, recovery::RecoveryHelper::kProgram);
    EXPECT_EQ(sandbox.prompt->requests()[0].arguments.at(0), "stage-package");
    EXPECT_TRUE(stagingLeftovers().empty());
}

// Each case spoils one aspect of an otherwise valid release and expects the matching text.
// `staged` is false in every row: all these refusals must come before the administrator is asked
// for anything.
TEST_F(RecoveryUpdateServiceTest, ATamperedReleaseIsRefusedWithItsTextAndLeavesNothing) {
    sandbox.installRecoveryActor();
    using Release = RecoverySandbox::Release;
    const struct {
        const char* what;
        std::function<void(Release&)> release;
        std::function<void(Json&)> manifest;
        std::string text;
        bool staged;  // the administrator was asked
    } cases[] = {
        {"a digest that is not the package's",
         {},
         [](Json& m) { m["artifact"]["sha256"] = std::string(64, 'b'); },
         kChecksum,
         false},
        {"a signature of another key", [](Release& r) { r.foreignKey = true; }, {}, kRejected, false},
        {"another package identifier", [](Release& r) { r.packageID = "com.quillmar.other"; }, {}, kRejected, false},
        {"a package of another version", [](Release& r) { r.packageVersion = "2.4.1.86"; }, {}, kRejected, false},
        {"a daemon signed as another program",
         [](Release& r) { r.daemonSignedAs = "quillmar-node-x"; },
         {},
         kRejected,
         false},
        {"a package from plain HTTP",
         {},
         [](Json& m) { m["artifact"]["url"] = "http://" + Policy::releaseHost() + "/downloads/Quillmar-2.4.1.87.pkg"; },
         kInvalidManifest,
         false},
        {"a file name with a folder",
         {},
         [](Json& m) {
             // Name and URL are changed together so that they still agree, which leaves the folder
             // step in the path as the thing to refuse, not a mismatch between the two.
             m["artifact"]["file_name"] = "../Quillmar-2.4.1.87.pkg";
             m["artifact"]["url"] = "https://" + Policy::releaseHost() + "/downloads/../Quillmar-2.4.1.87.pkg";
         },
         kInvalidManifest,
         false},
    };
    // One service serves all the cases, so each refusal must also leave it ready for the next
    // request.
    auto service = makeService();
    for (const auto& c : cases) {
        Release release;
        if (c.release) c.release(release);
        const auto package = sandbox.makeRelease("Quillmar-2.4.1.87.pkg", release);
        publish(Release{}, package, c.manifest);
        // The prompt's record grows over the whole loop, so the case is judged by the difference.
        const auto before = sandbox.prompt->requests().size();
        EXPECT_EQ(outcome(prepare(*service)), c.text) << c.what;
        EXPECT_EQ(sandbox.prompt->requests().size() - before, c.staged ? 1u : 0u) << c.what;
        EXPECT_TRUE(stagingLeftovers().empty()) << c.what;
        EXPECT_TRUE(RecoverySandbox::namesIn(sandbox.recoveryFolder()).empty()) << c.what;
    }
    EXPECT_TRUE(sandbox.temporaryLeftovers().empty());
}

// What the server says reaches the window as its own text: a release that is not published,
// a server that cannot serve it now, and no server at all.
TEST_F(RecoveryUpdateServiceTest, AMissingReleaseAServerErrorAndANetworkFailureEachHaveTheirOwnText) {
    sandbox.installRecoveryActor();
    // Gives an ordinary reply another status, with a body that must not show up in the text the
    // user sees.
    const auto withStatus = [](int status) {
        Response response = httpsReply("error page");
        response.status = status;
        return response;
    };
    const std::string missing = "업데이트 패키지가 아직 배포되지 않았습니다. 현재 버전은 그대로 유지됩니다.";
    const std::string unavailable = "업데이트 서버를 일시적으로 사용할 수 없습니다. 잠시 후 다시 시도하세요.";
    const std::string unreachable = "업데이트 서버에 연결하지 못했습니다. 네트워크를 확인한 뒤 다시 시도하세요.";
    // The cases share one server and build on each other, so their order matters. The second
    // publishes a full release, which replaces the first one's 404 for the manifest; the last
    // stops the server for good and has to stay last.
    const struct {
        const char* what;
        std::function<void()> serve;
        std::string text;
    } cases[] = {
        {"no manifest published", [&] { server_.respond("/downloads/latest.json", withStatus(404)); }, missing},
        {"a package withdrawn",
         [&] {
             // The manifest stays valid and only the package answers 410, so the failure comes in
             // the second stage of the download. It must read the same as a missing manifest.
             const auto package = publishRelease();
             server_.respond("/downloads/" + package.filename().string(), withStatus(410));
         },
         missing},
        {"a server that cannot serve now", [&] { server_.respond("/downloads/latest.json", withStatus(502)); },
         unavailable},
        {"no server at all", [&] { server_.stop(); }, unreachable},
    };
    auto service = makeService();
    for (const auto& c : cases) {
        c.serve();
        EXPECT_EQ(outcome(prepare(*service)), c.text) << c.what;
        EXPECT_TRUE(stagingLeftovers().empty()) << c.what;
    }
    EXPECT_TRUE(sandbox.prompt->requests().empty()) << "the administrator was never asked";
}

// The release itself is valid, so download and package checks pass and the preparation reaches the
// prompt. What is put to the test is the path the prompt's output names, which the service must
// verify and not simply accept.
TEST_F(RecoveryUpdateServiceTest, AStagedPathThatIsNotARootOwnedCopyInTheFolderIsRefused) {
    sandbox.installRecoveryActor();
    publishRelease();
    const fs::path folder = sandbox.recoveryFolder();
    fs::create_directories(folder);
    const std::string uuid = "0f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4";
    // A copy of someone else's choosing: outside the folder, reached by "..", or a link into it.
    const fs::path outside = sandbox.root() / ("Quillmar-" + uuid + ".pkg");
    std::ofstream(outside) << "not the release";
    ::chmod(outside.c_str(), 0644);
    // The link has a well-formed name in the right folder, so a check of the path's text alone
    // would accept it; its target lies outside.
    fs::create_symlink(outside, folder / ("Quillmar-" + uuid + ".pkg"));
    // The last answer has the right folder and identifier but the wrong extension, and names a
    // file that does not exist.
    const std::string answers[] = {
        outside.string(),
        (folder / ".." / ".." / ".." / ".." / ("Quillmar-" + uuid + ".pkg")).string(),
        (folder / ("Quillmar-" + uuid + ".pkg")).string(),
        (folder / ("Quillmar-" + uuid + ".dmg")).string(),
    };
    auto service = makeService();
    for (const auto& answer : answers) {
        // Replaces the real staging run with a fixed output whose last line is the path. Capturing
        // `answer` by reference is sound because `prepare` waits for the result within the same
        // turn of the loop.
        sandbox.prompt->answerWith([&](const platform::AdministratorRequest&) {
            return RecordingAdministratorPrompt::printed("done\n" + answer + "\n");
        });
        EXPECT_EQ(outcome(prepare(*service)), kRejected) << answer;
        EXPECT_TRUE(stagingLeftovers().empty()) << answer;
    }
    // A prompt the person dismisses counts as a rejected package. The text for a cancelled
    // download is kept for a call of the service's own `cancel`.
    sandbox.prompt->answerWith(
        [](const platform::AdministratorRequest&) { return RecordingAdministratorPrompt::cancelled(); });
    EXPECT_EQ(outcome(prepare(*service)), kRejected) << "a cancelled prompt";
}

TEST_F(RecoveryUpdateServiceTest, ASecondRequestWhileOneRunsFailsAtOnce) {
    // The stalled package keeps the first request running for as long as the test needs, so the
    // second one cannot arrive too late to overlap.
    publishStallingRelease();
    auto service = makeService();

    auto first = std::make_shared<std::promise<RecoveryUpdateService::Result>>();
    service->prepareLatestInstaller([first](RecoveryUpdateService::Result result) { first->set_value(result); });
    // Filled by the callback during the call itself. No waiting is done before the check below, so
    // a refusal delivered later from another thread would fail the test.
    std::optional<RecoveryUpdateService::Result> second;
    service->prepareLatestInstaller([&](RecoveryUpdateService::Result result) { second = result; });
    ASSERT_TRUE(second) << "refused on the caller's thread";
    EXPECT_EQ(outcome(*second), kBusy);
    // The refusal of the second request must not clear the busy state that belongs to the first.
    EXPECT_TRUE(service->isBusy());

    // Ends the stalled transfer, which would not finish by itself. The first callback must still
    // arrive, with the text for a cancellation.
    service->cancel();
    auto future = first->get_future();
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(outcome(future.get()), "업데이트 다운로드를 취소했습니다.");
}

TEST_F(RecoveryUpdateServiceTest, CancellingAStalledDownloadEndsItAndLeavesNoFile) {
    publishStallingRelease();
    auto service = makeService();

    auto done = std::make_shared<std::promise<RecoveryUpdateService::Result>>();
    service->prepareLatestInstaller([done](RecoveryUpdateService::Result result) { done->set_value(result); });
    // Wait until the package is on its way and part of it has been written.
    auto downloading = [&] {
        for (const auto& name : stagingLeftovers())
            if (name.find(".download") != std::string::npos || name.starts_with(".quillmar-update-")) return true;
        return false;
    };
    // Cancelling before a file exists would prove nothing about cleaning up, so the test waits for
    // one of the download names to appear.
    ASSERT_TRUE(eventually(downloading)) << ::testing::PrintToString(stagingLeftovers());

    service->cancel();
    auto future = done->get_future();
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(outcome(future.get()), "업데이트 다운로드를 취소했습니다.");
    // By the time the result is delivered the service must be free again, so a caller may start
    // anew straight away.
    EXPECT_FALSE(service->isBusy());
    // Only the transfers' private work folder may remain, and it is empty.
    for (const auto& name : stagingLeftovers()) {
        const fs::path entry = staging() / name;
        // Both conditions are needed: `is_empty` is also true for a file of zero length, and a
        // leftover file must fail even when nothing was written to it.
        EXPECT_TRUE(fs::is_directory(entry) && fs::is_empty(entry)) << name;
    }
    EXPECT_TRUE(sandbox.prompt->requests().empty());
}

// The administrator is asked on the staging queue, never the window's, so the window goes on
// drawing and can be quit while the prompt waits; quitting dismisses the prompt, and the
// preparation ends as cancelled without leaving the download behind.
TEST_F(RecoveryUpdateServiceTest, QuittingWhileTheAdministratorIsAskedDismissesThePrompt) {
    sandbox.installHelper();
    publishRelease();
    auto asked = std::make_shared<std::promise<bool>>();
    sandbox.prompt->answerWith([&, asked](const platform::AdministratorRequest& request) {
        // Reports from inside the prompt which queue it runs on, and at the same time tells the
        // test that the prompt is open. The promise takes one value, so this handler may run only
        // once.
        asked->set_value(stagingQueue_.isCurrent());
        // A person who does not answer: only a dismissal ends the wait, else the test fails
        // after a minute.
        pollfd dismissed{request.cancellation ? request.cancellation->descriptor() : -1, POLLIN, 0};
        ::poll(&dismissed, 1, 60'000);
        return RecordingAdministratorPrompt::cancelled();
    });
    auto service = makeService();
    auto done = std::make_shared<std::promise<RecoveryUpdateService::Result>>();
    service->prepareLatestInstaller([done](RecoveryUpdateService::Result result) { done->set_value(result); });
    auto prompted = asked->get_future();
    // Cancelling only after this point makes sure the prompt is really waiting when the dismissal
    // comes.
    ASSERT_EQ(prompted.wait_for(120s), std::future_status::ready) << "the administrator was never asked";
    EXPECT_TRUE(prompted.get()) << "asked on the staging queue";

    service->cancel();
    auto future = done->get_future();
    ASSERT_EQ(future.wait_for(120s), std::future_status::ready);
    // The prompt gives the same cancelled answer that reads as a rejected package elsewhere. Here
    // the service's own `cancel` came first, and that decides the text.
    EXPECT_EQ(outcome(future.get()), "업데이트 다운로드를 취소했습니다.");
    EXPECT_FALSE(service->isBusy());
    EXPECT_TRUE(stagingLeftovers().empty()) << ::testing::PrintToString(stagingLeftovers());
}

TEST_F(RecoveryUpdateServiceTest, StartingSweepsOldDownloadsAndKeepsYoungOnes) {
    fs::create_directories(staging());
    // Creates a file and sets its access and modification times back by the given span, so age
    // limits can be tested without waiting.
    const auto age = [&](const std::string& name, std::chrono::seconds old) {
        const fs::path file = staging() / name;
        std::ofstream(file) << "x";
        const auto when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - old);
        const utimbuf times{when, when};
        ::utime(file.c_str(), &times);
    };
    // The pairs bracket the two age limits: for "QuillmarRecovery-owned-" files it lies between 23
    // and 25 hours, for ".quillmar-update-" files between 30 minutes and 2 hours. The last file is
    // older than both limits but carries neither prefix, and so must be left alone.
    age("QuillmarRecovery-owned-old-Quillmar-1.pkg", 25h);
    age("QuillmarRecovery-owned-young-Quillmar-1.pkg", 23h);
    age(".quillmar-update-old.download", 2h);
    age(".quillmar-update-young.download", 30min);
    age("someone-elses.pkg", 48h);
    ::chmod(staging().c_str(), 0755);

    // Creating the service is all that happens here; the sweep and the change of mode must not
    // wait for a first request.
    auto service = makeService();
    // The comparison includes the order, and the expected names are in byte order: "." before "Q"
    // before "s".
    EXPECT_EQ(stagingLeftovers(),
              (std::vector<std::string>{".quillmar-update-young.download",
                                        "QuillmarRecovery-owned-young-Quillmar-1.pkg", "someone-elses.pkg"}));
    struct stat info {};
    ::stat(staging().c_str(), &info);
    // The mask drops the file type but keeps the set-id and sticky bits, so the folder must have
    // exactly 0700 and no special bit besides.
    EXPECT_EQ(info.st_mode & 07777, 0700u) << "a folder left wider is made private";
}

TEST_F(RecoveryUpdateServiceTest, TheComposedServiceStagesBelowTheHostRoot) {
    // Uses the app's own wiring in place of the fixture's `makeService`, so it shows that a host
    // root given there reaches the staging folder. Nothing is downloaded.
    recovery::RecoveryUpdateComposition composition(platform::HostRoot(sandbox.root()));
    EXPECT_FALSE(composition.service().isBusy());
    auto folder = composition.service().stagedPackageDirectory();
    ASSERT_TRUE(std::holds_alternative<fs::path>(folder));
    EXPECT_EQ(std::get<fs::path>(folder), staging());
    EXPECT_EQ(outcome(RecoveryUpdateService::Result(RecoveryUpdateFailure(RecoveryUpdateError::invalidManifest))),
              kInvalidManifest);
    // A name with a folder in it must be refused even though its last part is a proper package
    // name, so that a staged file cannot land outside the staging folder itself.
    auto named = composition.service().stagedPackageURL("sub/Quillmar-2.4.1.87.pkg");
    ASSERT_TRUE(std::holds_alternative<RecoveryUpdateFailure>(named));
}

}  // namespace
}  // namespace quillmar::testing
